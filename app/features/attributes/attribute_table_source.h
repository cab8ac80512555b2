#pragma once
// Where the attribute table's rows come from: how many there are and each row's record. The
// layer's own packed list is the default; an edit session can hand in its working list.
#include <functional>

#include "core/typed_arrays.h"

namespace terrakit {

struct AttributeTableSource {
  int rowCount = 0;
  // The record the grid and the CSV export show for a row; may start a read of missing
  // records (and then answers an empty record).
  std::function<AttrMap(int)> record;
  // The record the search looks at: null while it is not at hand; never starts a read. The
  // pointer only needs to stay valid until the next call.
  std::function<const AttrMap*(int)> recordIfLoaded;
};

}  // namespace terrakit
