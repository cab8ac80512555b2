#pragma once
// "set_layer_label" and "clear_layer_label": a vector layer's text labels switched on from a
// field template (with a style preset and per-line styles) or off, each checked against the
// layer's template in a fresh snapshot.

namespace terrakit {

void provideLabelTools();

}  // namespace terrakit
