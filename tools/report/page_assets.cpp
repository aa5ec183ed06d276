/*
 * Holds the stylesheet and the browser script of the report page, and builds the script variant a
 * given run needs. The base script is one constant that handles 16-bit cell numbers and three
 * fates. Wider grids and runs with stranding are served by editing a copy of its text, each edit
 * finding an exact piece of source that must occur once. The constant and the texts searched for
 * are therefore coupled: rewording or reindenting a line of the script that an edit looks for
 * makes building that variant throw. In the page, the script draws one frame at a time from a JSON
 * block.
 */
#include "report/page_assets.hpp"

#include <stdexcept>
#include <utility>

namespace coastdrift::report {

// System fonts only: nothing is fetched.
const char* const kReportStyle = R"css(:root { color-scheme: light; }
body {
  margin: 0; background: #f6f6f4; color: #1b1b1b; line-height: 1.45;
  font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "DejaVu Sans", "Helvetica Neue", Arial, sans-serif;
}
header, main { max-width: 1180px; margin: 0 auto; padding: 0 1.25rem; }
header { padding-top: 1.1rem; }
h1 { font-size: 1.55rem; margin: 0.2rem 0 0.1rem; }
h2 { font-size: 1.2rem; margin: 0.2rem 0 0.5rem; }
h3 { font-size: 1.02rem; margin: 1rem 0 0.4rem; }
.subtitle { color: #4a4a4a; margin: 0.1rem 0 0.4rem; }
nav { font-size: 0.92rem; margin: 0.4rem 0 0.2rem; }
nav a { color: #0b5394; }
section { background: #fff; border: 1px solid #dcdcdc; border-radius: 6px; padding: 0.7rem 1.1rem 1.1rem; margin: 0.9rem 0; }
.inferred { background: #fff4cc; border-left: 4px solid #d9a400; padding: 0.35rem 0.7rem; }
.note { color: #444; font-size: 0.92rem; }
code { font-family: ui-monospace, "DejaVu Sans Mono", Menlo, Consolas, monospace; font-size: 0.92em; }
.controls { display: flex; align-items: center; gap: 0.6rem 0.9rem; flex-wrap: wrap; margin: 0.4rem 0; }
#play { font: inherit; min-width: 5.5em; padding: 0.25rem 0.9rem; border: 1px solid #555; border-radius: 4px; background: #f0f0f0; cursor: pointer; }
#play[aria-pressed="true"] { background: #1f4e79; color: #fff; border-color: #1f4e79; }
#time-slider { flex: 1 1 320px; max-width: 560px; }
#time-label { font-weight: 600; font-variant-numeric: tabular-nums; }
#time-elapsed, #frame-counts { color: #444; font-variant-numeric: tabular-nums; }
#frame-counts { margin: 0.2rem 0 0.5rem; font-size: 0.92rem; }
svg.gulf { display: block; width: 100%; height: auto; border: 1px solid #c8c8c8; background: #fff; }
#cloud-view { max-width: 700px; }
#field-view { max-width: 815px; }
.figure { overflow-x: auto; }
.figure > svg { display: block; max-width: 100%; height: auto; }
.legend { list-style: none; padding: 0; margin: 0.5rem 0; display: flex; flex-wrap: wrap; gap: 0.3rem 1.1rem; font-size: 0.92rem; }
.legend li { display: flex; align-items: center; gap: 0.35rem; }
.swatch { flex: none; }
table { border-collapse: collapse; margin: 0.5rem 1.2rem 0.8rem 0; font-size: 0.92rem; }
th, td { border: 1px solid #dcdcdc; padding: 0.18rem 0.55rem; text-align: left; vertical-align: top; }
th { background: #f3f3f1; font-weight: 600; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
td.null { text-align: center; color: #777; }
caption { text-align: left; font-weight: 600; padding: 0.25rem 0; }
table.settings, table.summary { display: inline-table; }
table.nested { margin: 0; }
tr.gap td { border: none; height: 0.4rem; padding: 0; }
)css";

// Choosing draw and counts once from data.kind and data.mode lets show(k) serve every kind of run.
// Packed arrays are cut by offsets: frame k owns entries offsets[k] up to but not including
// offsets[k + 1], so one more offset than frames is needed; in density mode the index is k *
// groups + g. The density totals are scratch shared by fates and frames, and must return to zero
// after each cell is drawn, since zero marks a cell as untouched. With 4 decades, a drifting count
// of 250 gives d = 2 and a dot 2.5 + 5 * 2 / 3 = 5.83 wide. Playback of 100 frames steps every 200
// ms.
const char* const kReportScript = R"js((function () {
  'use strict';
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var slider = document.getElementById('time-slider');
  var play = document.getElementById('play');
  var label = document.getElementById('time-label');
  var elapsed = document.getElementById('time-elapsed');
  var countsLine = document.getElementById('frame-counts');
  var frame = document.getElementById('frame');
  var fieldFrame = document.getElementById('field-frame');
  var fieldMissing = document.getElementById('field-missing');
  var geo = data.geometry;
  var frames = data.labels ? data.labels.length : 0;
  var last = Math.max(frames - 1, 0);
  var fateColours = data.fateColours;

  // The typed arrays of the data block: base64, little-endian.
  function buffer(text) {
    var s = atob(text || ''), n = s.length, a = new Uint8Array(n);
    for (var i = 0; i < n; i++) a[i] = s.charCodeAt(i);
    return a.buffer;
  }
  function I32(t) { return new Int32Array(buffer(t)); }
  function U32(t) { return new Uint32Array(buffer(t)); }
  function U16(t) { return new Uint16Array(buffer(t)); }
  function U8(t) { return new Uint8Array(buffer(t)); }
  function F32(t) { return new Float32Array(buffer(t)); }
  function f1(v) { return v.toFixed(1); }
  function X(m) { return m * geo.pixelsPerMetre; }
  function Y(m) { return geo.height - m * geo.pixelsPerMetre; }
  function mark(x, y, colour, shape) {
    if (shape >= 0) return '<use href="#anim-shape-' + shape + '" x="' + f1(x) + '" y="' + f1(y) + '" fill="' + colour + '"/>';
    return '<circle cx="' + f1(x) + '" cy="' + f1(y) + '" r="2.4" fill="' + colour + '"/>';
  }

  var draw = function () { return ''; };
  var counts = function () { return ''; };
  if (data.kind === 'cloud') {
    counts = function (k) {
      var c = data.counts[k];
      return 'drifting ' + c[0] + ' \u00b7 on the sea bed ' + c[1] + ' \u00b7 gone ' + c[2] + ' \u00b7 not released ' + c[3] +
        ' \u00b7 output time ' + data.outputTime[k];
    };
  }
  if (data.kind === 'cloud' && data.mode === 'positions') {
    var P = data.positions, S = data.stops;
    var offsets = U32(P.offsets), px = I32(P.x), py = I32(P.y), po = P.origin ? U16(P.origin) : null;
    var sx = I32(S.x), sy = I32(S.y), sf = U8(S.fate), sfrom = U32(S.from), so = S.origin ? U16(S.origin) : null;
    draw = function (k) {
      var out = [];
      for (var i = 0; i < sx.length; i++) {
        if (sfrom[i] <= k) out.push(mark(X(sx[i]), Y(sy[i]), fateColours[sf[i]], so ? so[i] - 1 : -1));
      }
      for (var j = offsets[k]; j < offsets[k + 1]; j++) out.push(mark(X(px[j]), Y(py[j]), fateColours[0], po ? po[j] - 1 : -1));
      return out.join('');
    };
  } else if (data.kind === 'cloud' && data.mode === 'density') {
    var D = data.density, doff = U32(D.offsets), dcell = U16(D.cell), dcount = U32(D.count);
    var groups = D.groups, perFate = D.perFate, decades = D.decades;
    var total = new Float64Array(geo.cells), most = new Float64Array(geo.cells), best = new Int32Array(geo.cells);
    var across = [0.5, 0.27, 0.73], up = [0.73, 0.27, 0.27];
    // A dot's diameter by the decade of its count: a drifting one up to the
    // top half of its cell, the stopped ones up to a bottom quarter.
    var largest = [7.5, 5, 5];
    var diameter = function (n, f) {
      var d = 0;
      for (var top = 10; top <= n; top *= 10) d++;
      return decades <= 1 ? largest[f] : 2.5 + (largest[f] - 2.5) * d / (decades - 1);
    };
    draw = function (k) {
      var out = [];
      for (var f = 0; f < 3; f++) {
        var touched = [];
        for (var r = 0; r < perFate; r++) {
          var g = f * perFate + r, a = doff[k * groups + g], b = doff[k * groups + g + 1];
          for (var e = a; e < b; e++) {
            var c = dcell[e], n = dcount[e];
            if (total[c] === 0) { touched.push(c); most[c] = 0; best[c] = r; }
            total[c] += n;
            if (n > most[c]) { most[c] = n; best[c] = r; }
          }
        }
        touched.sort(function (p, q) { return p - q; });
        for (var t = 0; t < touched.length; t++) {
          var cell = touched[t], i = cell % geo.columns, j = (cell - i) / geo.columns;
          var x = (i + across[f]) * geo.cellWidth, y = geo.height - (j + up[f]) * geo.cellHeight, d = diameter(total[cell], f);
          if (data.byRelease) {
            out.push('<use href="#anim-shape-' + best[cell] + '" transform="translate(' + f1(x) + ' ' + f1(y) + ') scale(' +
              (d / 4.8).toFixed(3) + ')" fill="' + fateColours[f] + '"/>');
          } else {
            out.push('<circle cx="' + f1(x) + '" cy="' + f1(y) + '" r="' + (d / 2).toFixed(2) + '" fill="' + fateColours[f] + '"/>');
          }
          total[cell] = 0;
        }
      }
      return out.join('');
    };
  } else if (data.kind === 'tracks') {
    var tracks = data.tracks.map(function (t) {
      return {file: t.file, colour: t.colour, x: I32(t.x), y: I32(t.y), state: U8(t.state)};
    });
    var states = ['not yet', 'drifting', 'on the sea bed', 'gone'];
    counts = function (k) {
      return tracks.map(function (t) { return t.file + ' ' + states[t.state[k]]; }).join(' \u00b7 ');
    };
    draw = function (k) {
      var out = [];
      tracks.forEach(function (t) {
        var points = [];
        for (var f = 0; f <= k; f++) {
          if (t.state[f] > 0) points.push(f1(X(t.x[f])) + ',' + f1(Y(t.y[f])));
        }
        if (points.length > 1) {
          out.push('<polyline fill="none" stroke="' + t.colour + '" stroke-width="2" points="' + points.join(' ') + '"/>');
        }
      });
      tracks.forEach(function (t) {
        var s = t.state[k];
        if (!s) return;
        var x = X(t.x[k]), y = Y(t.y[k]);
        if (s === 1) {
          out.push('<circle cx="' + f1(x) + '" cy="' + f1(y) + '" r="5" fill="white" stroke="' + t.colour + '" stroke-width="2.5"/>');
        } else if (s === 2) {
          out.push('<rect x="' + f1(x - 5) + '" y="' + f1(y - 5) + '" width="10" height="10" fill="' + t.colour + '" stroke="black"/>');
        } else {
          out.push('<polygon points="' + f1(x - 6) + ',' + f1(y - 5) + ' ' + f1(x + 6) + ',' + f1(y - 5) + ' ' + f1(x) + ',' +
            f1(y + 6) + '" fill="' + t.colour + '" stroke="black"/>');
        }
      });
      return out.join('');
    };
  }

  var drawField = null;
  if (data.field && fieldFrame) {
    var F = data.field, foff = U32(F.offsets), fcell = U16(F.cell), fvalue = F32(F.value), palette = F.palette;
    var low = Math.log(F.low), span = Math.log(F.high) - low;
    var colour = function (v) {
      if (!(F.high > 0)) return palette[palette.length - 1];
      if (v < F.low * (1 - 1e-6)) return F.below;
      var t = span > 0 ? (Math.log(v) - low) / span : 1;
      return palette[Math.round(Math.max(0, Math.min(1, t)) * (palette.length - 1))];
    };
    drawField = function (k) {
      var out = [];
      for (var e = foff[k]; e < foff[k + 1]; e++) {
        var c = fcell[e], i = c % geo.columns, j = (c - i) / geo.columns;
        out.push('<rect x="' + f1(i * geo.cellWidth) + '" y="' + f1(geo.height - (j + 1) * geo.cellHeight) + '" width="' +
          f1(geo.cellWidth + 0.1) + '" height="' + f1(geo.cellHeight + 0.1) + '" fill="' + colour(fvalue[e]) + '"/>');
      }
      return out.join('');
    };
  }

  var current = 0, timer = null;
  var interval = Math.max(60, Math.min(400, Math.round(20000 / Math.max(frames, 1))));
  function show(k) {
    k = Math.max(0, Math.min(last, k | 0));
    current = k;
    frame.innerHTML = draw(k);
    frame.setAttribute('data-frame', String(k));
    label.textContent = frames ? data.labels[k] : '';
    if (elapsed) elapsed.textContent = data.elapsed && data.elapsed[k] ? '(' + data.elapsed[k] + ')' : '';
    if (countsLine) countsLine.textContent = frames ? counts(k) : '';
    if (drawField) {
      fieldFrame.innerHTML = drawField(k);
      fieldFrame.setAttribute('data-frame', String(k));
      if (fieldMissing) fieldMissing.setAttribute('visibility', data.field.available[k] ? 'hidden' : 'visible');
    }
    if (slider.value !== String(k)) slider.value = String(k);
  }
  function pause() {
    if (timer !== null) clearInterval(timer);
    timer = null;
    play.textContent = 'Play';
    play.setAttribute('aria-pressed', 'false');
    play.title = 'Play the animation';
  }
  function start() {
    if (current >= last) show(0);
    timer = setInterval(function () {
      if (current >= last) { pause(); return; }
      show(current + 1);
    }, interval);
    play.textContent = 'Pause';
    play.setAttribute('aria-pressed', 'true');
    play.title = 'Pause the animation';
  }
  slider.addEventListener('input', function () { show(parseInt(slider.value, 10)); });
  play.addEventListener('click', function () { if (timer === null) start(); else pause(); });
  if (frames <= 1) play.disabled = true;
  show(0);
})();
)js";

namespace {

// Replaces the one place the script holds from; a script that holds it
// other than once is an error of this program.
void replace_once(std::string& script, const std::string& from, const std::string& to)
{
    const std::size_t at = script.find(from);
    // Both ways of failing are caught here: no match, which would otherwise leave the script
    // silently unedited, and a second match, which would leave it edited in one place and not in
    // the other. The second search starts one character after the first match, not after its end,
    // so an overlapping repeat counts too. The test for npos comes first, so at + 1 is computed
    // from a real position.
    if (at == std::string::npos || script.find(from, at + 1) != std::string::npos) {
        // Thrown before this edit changes anything, and with the text searched for in the message,
        // so that the line of the script that no longer agrees can be found. report_script does
        // not catch it: its half-edited copy is dropped and the caller gets no script at all.
        throw std::logic_error("the page's script holds " + from + " other than once");
    }
    // The new text may be longer than the old, which moves everything after it. The position is
    // not kept for a later edit; each call searches again from the start of the script.
    script.replace(at, from.size(), to);
}

// What a run that strands adds to the script: the stranded count in the
// frame's line (its fifth count), a fourth fate in the positions and the
// density (a diamond in the middle of its cell where the releases are not
// told apart), and a sample track's stranded end (state 4) as a diamond.
const std::pair<const char*, const char*> kStrandedScript[] = {
    {"' \\u00b7 not released ' + c[3] +", "' \\u00b7 not released ' + c[3] + ' \\u00b7 stranded ' + c[4] +"},
    {"fateColours[sf[i]], so ? so[i] - 1 : -1)", "fateColours[sf[i]], so ? so[i] - 1 : sf[i] === 3 ? 2 : -1)"},
    {"var across = [0.5, 0.27, 0.73], up = [0.73, 0.27, 0.27];", "var across = [0.5, 0.27, 0.73, 0.5], up = [0.73, 0.27, 0.27, 0.5];"},
    {"var largest = [7.5, 5, 5];", "var largest = [7.5, 5, 5, 5];"},
    {"for (var f = 0; f < 3; f++) {", "for (var f = 0; f < 4; f++) {"},
    {"if (data.byRelease) {\n            out.push('<use href=\"#anim-shape-' + best[cell] + '\"",
     "if (data.byRelease || f === 3) {\n            out.push('<use href=\"#anim-shape-' + (data.byRelease ? best[cell] : 2) + '\""},
    {"var states = ['not yet', 'drifting', 'on the sea bed', 'gone'];", "var states = ['not yet', 'drifting', 'on the sea bed', 'gone', 'stranded'];"},
    {"        } else {\n          out.push('<polygon points=\"' + f1(x - 6) + ',' + f1(y - 5)",
     "        } else if (s === 4) {\n"
     "          out.push('<polygon points=\"' + f1(x) + ',' + f1(y - 6) + ' ' + f1(x + 6) + ',' + f1(y) + ' ' + f1(x) + ',' +\n"
     "            f1(y + 6) + ' ' + f1(x - 6) + ',' + f1(y) + '\" fill=\"' + t.colour + '\" stroke=\"black\"/>');\n"
     "        } else {\n          out.push('<polygon points=\"' + f1(x - 6) + ',' + f1(y - 5)"},
};

}  // namespace

// Returns the page's script for one run, with up to ten edits: two for wide_cells and eight for
// strands. The flags are independent, since the two sets touch different pieces of text, and with
// both false the base script comes back unchanged. They must agree with the data block the page
// carries, because the script itself has no check of the cell width or of the number of fates.
std::string report_script(bool wide_cells, bool strands)
{
    // A fresh copy for each call, as the edits work in place. Several of the replacements contain
    // the text they replace, so applying them again to an edited script would find it and insert
    // the stranded parts twice.
    std::string script = kReportScript;
    // Cells are numbered j * columns + i, and 16 bits hold numbers up to 65,535. A grid of 300 by
    // 300 ends at cell 89,999 and needs the wide form. The reader must match the width the cells
    // were written with: 32-bit numbers read as 16-bit ones come out as twice as many entries,
    // each half a number, and the offsets would then point at the wrong ones.
    if (wide_cells) {
        // The two readers of frame cells, and nothing else, widened.
        for (const char* field : {"D", "F"}) {
            // For D this turns U16(D.cell) into U32(D.cell), the density's cells, and for F the
            // same for the shaded field. The variable names are part of the text searched for, so
            // renaming D or F in the script breaks the match. U16(P.origin) and U16(S.origin) stay
            // as they are: release numbers go no higher than 1000.
            replace_once(script, std::string("U16(") + field + ".cell)", std::string("U32(") + field + ".cell)");
        }
    }
    // In the script's own numbering a stranded particle is fate 3, after drifting 0, sea bed 1 and
    // gone 2, which differs from kStranded. The data must follow: a fifth count per frame, a
    // fourth fate colour, and density groups for four fates, since fate 3 reads group 3 * perFate
    // onwards and would otherwise run into the next frame's groups.
    if (strands) {
        // The edits apply in table order, each to the result of those before it, so an earlier
        // replacement must not remove or repeat a later search text. They also depend on one
        // another: the loop raised to four fates reads across[3], up[3] and largest[3], and
        // without those added entries the coordinates would be written as NaN. The diamond is
        // shape 2, so the page must define anim-shape-2 even when releases are not told apart.
        for (const auto& [from, to] : kStrandedScript) replace_once(script, from, to);
    }
    // Bare JavaScript, with no script element around it. It looks up its elements and draws frame
    // 0 as soon as it runs, so the data block, the slider, the play button, the time label and the
    // frame group must already be in the page by then.
    return script;
}

}  // namespace coastdrift::report
