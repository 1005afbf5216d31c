// mutool run scripts/bench-redact.js in.pdf rects.json out.pdf
//
// MuPDF's side of scripts/bench-redact: one Redact annotation per painted
// rectangle of the engine's --dump-rects file, then applyRedactions on every
// page that has one, then a garbage-collected save.
//
// The dump gives each rectangle with its page index (from 0) in the page's
// canonical frame: points from the top-left corner of the page as a viewer
// shows it (after the crop box, /Rotate and /UserUnit). MuPDF's page space is
// that same frame: page.bound() is [0, 0, displayed width, displayed height]
// with y growing downwards, rotation and UserUnit applied. So a rectangle
// goes over unchanged, only put in order and clipped to the page.
var input = scriptArgs[0];
var rectsPath = scriptArgs[1];
var output = scriptArgs[2];

var doc = new PDFDocument(input);
var dump = JSON.parse(read(rectsPath));
var byPage = {};
var rects = dump.painted_rects || [];
for (var i = 0; i < rects.length; i++) {
  var r = rects[i];
  if (r.x0 === null || r.y0 === null || r.x1 === null || r.y1 === null) continue;
  (byPage[r.page] = byPage[r.page] || []).push(r);
}

var count = doc.countPages();
var added = 0;
for (var p = 0; p < count; p++) {
  var list = byPage[p];
  if (!list) continue;
  var page = doc.loadPage(p);
  var b = page.bound();
  for (var k = 0; k < list.length; k++) {
    var q = list[k];
    var x0 = Math.max(b[0], Math.min(q.x0, q.x1));
    var y0 = Math.max(b[1], Math.min(q.y0, q.y1));
    var x1 = Math.min(b[2], Math.max(q.x0, q.x1));
    var y1 = Math.min(b[3], Math.max(q.y0, q.y1));
    if (x1 <= x0 || y1 <= y0) continue;
    var annot = page.createAnnotation("Redact");
    annot.setRect([x0, y0, x1, y1]);
    added++;
  }
  // Black boxes, and images under a rectangle have those pixels blanked.
  page.applyRedactions(true);
}
doc.save(output, "garbage,compress");
print("RECTS " + added);
