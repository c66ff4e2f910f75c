/*
 * Counts the leading body pieces to load, stopping at the first file piece that exceeds the
 * remaining budget.
 */
#include "http/write_plan.hpp"

namespace http {

size_t PiecesToLoad(const std::vector<ResponseWriter::Piece>& pieces, uint64_t max_loaded) {
  uint64_t loaded = 0;
  size_t i = 0;
  for (; i < pieces.size(); ++i) {
    if (!pieces[i].fd) continue;
    // Since loaded never passes max_loaded, this subtraction cannot wrap, as adding a huge length
    // could.
    if (pieces[i].length > max_loaded - loaded) break;
    loaded += pieces[i].length;
  }
  return i;
}

}  // namespace http
