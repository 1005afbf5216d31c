// German function words: articles, pronouns, conjunctions, prepositions, adverbs and the common
// auxiliaries. In German every noun is capitalised and these words are capitalised only where a
// sentence opens, so on a page in German one of them inside a candidate ("T. Dann ist", "K. Für",
// "HOMOTOPIE VON WEGEN") shows the candidate runs over a sentence, not a name. Lower case; the
// name particles ("von", "zu", "van", "de") are left out on purpose.
#pragma once

#include <iterator>
#include <string_view>

namespace velmora::core::detect_pii {

inline constexpr std::string_view kGermanFunctionWords[] = {
    "aber",     "alle",     "allen",    "aller",     "alles",    "als",      "also",
    "auch",     "auf",      "aus",      "außerdem",  "bei",      "beim",     "bereits",
    "bis",      "bzw",      "dabei",    "dadurch",   "dafür",    "dagegen",  "daher",
    "damit",    "danach",   "dann",     "daran",     "darauf",   "daraus",   "darin",
    "darum",    "das",      "dass",     "daß",       "davon",    "davor",    "dazu",
    "dem",      "demnach",  "den",      "denen",     "denn",     "der",      "deren",
    "des",      "deshalb",  "dessen",   "deswegen",  "die",      "dies",     "diese",
    "diesem",   "diesen",   "dieser",   "dieses",    "doch",     "dort",     "durch",
    "ebenfalls", "ein",     "eine",     "einem",     "einen",    "einer",    "eines",
    "falls",    "folglich", "folgt",    "für",       "gegen",    "gelten",   "gilt",
    "haben",    "hat",      "hatte",    "hier",      "hierbei",  "hieraus",  "hierzu",
    "ihm",      "ihn",      "ihnen",    "ihr",       "ihre",     "immer",    "indem",
    "insbesondere", "ist",  "jede",     "jedem",     "jeden",    "jeder",    "jedes",
    "jedoch",   "kann",     "kein",     "keine",     "keinen",   "können",   "man",
    "mit",      "muss",     "müssen",   "nach",      "nämlich",  "nicht",    "noch",
    "nun",      "nur",      "oder",     "ohne",      "seien",    "sei",      "seit",
    "sich",     "sie",      "sind",     "sodass",    "somit",    "sondern",  "sonst",
    "soll",     "sollen",   "sowie",    "über",      "und",      "unter",    "vom",
    "vor",      "während",  "wegen",    "weil",      "welche",   "welcher",  "welches",
    "wenn",     "werden",   "wie",      "wird",      "wir",      "wobei",    "wurde",
    "wurden",   "zudem",    "zum",      "zur",       "zwischen"};
static_assert(std::size(kGermanFunctionWords) == 145);

}  // namespace velmora::core::detect_pii
