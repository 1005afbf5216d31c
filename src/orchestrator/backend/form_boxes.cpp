// Rows are formed in one ordered pass per page: cells sorted top to bottom, each unplaced cell
// seeds a row and takes the later cells that overlap it enough vertically, stopping at the first
// unplaced cell below it. The order is total (NaN coordinates after all numbers), since a sort
// whose comparison calls NaN equal to everything is no strict weak order and std::stable_sort may
// then read past the range. Within a row the run grows both ways from the first box whose caption
// names a person, while the boxes keep its width and spacing.
#include "orchestrator/backend/form_boxes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace velmora::engine::pure {

namespace {

using core::field_classifier::FieldKind;

// Numbers ascending, NaN after all of them and equal among themselves.
bool grid_coord_less(float a, float b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// hi - lo, or 0 when that is negative or NaN.
float grid_extent(float lo, float hi) {
  const float d = hi - lo;
  return d > 0 ? d : 0.0F;
}

float grid_width(const GridCell& c) { return grid_extent(c.rect[0], c.rect[2]); }
float grid_height(const GridCell& c) { return grid_extent(c.rect[1], c.rect[3]); }

bool grid_is_name_kind(FieldKind kind) { return kind <= FieldKind::kSpouseFull; }

bool grid_same_row(const GridCell& seed, const GridCell& cell) {
  const float smaller = std::min(grid_height(seed), grid_height(cell));
  if (!(smaller > 0)) return false;
  const float overlap =
      grid_extent(std::max(seed.rect[1], cell.rect[1]), std::min(seed.rect[3], cell.rect[3]));
  return overlap / smaller >= kGridRowOverlap;
}

using GridRow = std::vector<const GridCell*>;

// The rows of one page's cells, sorted top to bottom, in seed order.
std::vector<GridRow> grid_rows(std::vector<const GridCell*> cells) {
  std::ranges::stable_sort(cells, [](const GridCell* a, const GridCell* b) {
    if (grid_coord_less(a->rect[1], b->rect[1])) return true;
    if (grid_coord_less(b->rect[1], a->rect[1])) return false;
    return grid_coord_less(a->rect[0], b->rect[0]);
  });
  std::vector<bool> placed(cells.size(), false);
  std::vector<GridRow> rows;
  for (size_t s = 0; s < cells.size(); ++s) {
    if (placed[s]) continue;
    placed[s] = true;
    const GridCell& seed = *cells[s];
    GridRow row{&seed};
    // A seed without height shares its row with nothing, so its scan is skipped.
    for (size_t j = s + 1; j < cells.size() && grid_height(seed) > 0; ++j) {
      if (placed[j]) continue;
      const GridCell& cell = *cells[j];
      // A NaN top sorts last: this cell and all after it have no height to share.
      if (cell.rect[1] >= seed.rect[3] || std::isnan(cell.rect[1])) break;
      if (grid_same_row(seed, cell)) {
        placed[j] = true;
        row.push_back(&cell);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

bool grid_continues_run(float gap, const GridCell& cell, float seed_width) {
  const float width = grid_width(cell);
  return gap >= -seed_width && gap <= seed_width && width >= kGridMinWidthShare * seed_width &&
         width <= kGridMaxWidthShare * seed_width;
}

// The run of letter boxes in one row, as marks over the row's cells (sorted left to right).
std::vector<bool> grid_marked_run(const GridRow& row, size_t seed) {
  const float w = grid_width(*row[seed]);
  const float seed_width = w > kGridMinSeedWidth ? w : kGridMinSeedWidth;
  std::vector<bool> marked(row.size(), false);
  marked[seed] = true;
  size_t prev = seed;
  for (size_t k = seed + 1; k < row.size(); ++k) {
    if (!grid_continues_run(row[k]->rect[0] - row[prev]->rect[2], *row[k], seed_width)) break;
    marked[k] = true;
    prev = k;
  }
  prev = seed;
  for (size_t k = seed; k-- > 0;) {
    if (!grid_continues_run(row[prev]->rect[0] - row[k]->rect[2], *row[k], seed_width)) break;
    marked[k] = true;
    prev = k;
  }
  return marked;
}

void grid_append_row(GridRow row, std::vector<FormBoxRect>& out) {
  if (row.size() < 2) return;
  std::ranges::stable_sort(row, [](const GridCell* a, const GridCell* b) {
    return grid_coord_less(a->rect[0], b->rect[0]);
  });
  const auto seed = std::ranges::find_if(row, [](const GridCell* c) {
    return c->kind == FieldKind::kNone && grid_is_name_kind(c->prox_kind);
  });
  if (seed == row.end()) return;
  const std::vector<bool> marked = grid_marked_run(row, static_cast<size_t>(seed - row.begin()));
  if (std::ranges::count(marked, true) < 2) return;
  const FieldKind kind = (*seed)->prox_kind;
  for (size_t k = 0; k < row.size(); ++k) {
    const GridCell& cell = *row[k];
    if (!marked[k] || cell.kind != FieldKind::kNone || cell.comb || cell.value.empty()) continue;
    if (!(grid_width(cell) > kGridMinPaintSide && grid_height(cell) > kGridMinPaintSide)) continue;
    out.push_back(FormBoxRect{.value = cell.value,
                              .page = cell.page,
                              .rect = cell.rect,
                              .comb = false,
                              .line2_by_proximity = false,
                              .kind = kind});
  }
}

}  // namespace

std::vector<FormBoxRect> grid_cell_rects(std::span<const GridCell> cells) {
  std::map<size_t, std::vector<const GridCell*>> by_page;
  for (const GridCell& cell : cells) by_page[cell.page].push_back(&cell);
  std::vector<FormBoxRect> out;
  for (auto& [page, page_cells] : by_page) {
    for (GridRow& row : grid_rows(std::move(page_cells))) grid_append_row(std::move(row), out);
  }
  return out;
}

}  // namespace velmora::engine::pure
