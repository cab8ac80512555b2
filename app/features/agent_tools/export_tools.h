#pragma once
// "export_filtered": writes the features a layer shows (its filter), the selected ones or all of
// them to a GeoJSON or CSV file that the user places through a save dialog, and reports it only
// once the file is on disk.
namespace terrakit {

// Hands "export_filtered" to the registry.
void provideExportTools();

}  // namespace terrakit
