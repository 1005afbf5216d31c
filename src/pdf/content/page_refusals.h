// Forwarding header: the document check walks pages through the structured text and lives with it in
// pdf/text/page_refusals.h. Kept only for includers not yet moved to that path.
#pragma once

#include "pdf/text/page_refusals.h"
