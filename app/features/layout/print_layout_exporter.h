#pragma once
// Encoding of exported pictures: the map capture and the print layout's page export share it.
#include "features/layout/print_layout_enums.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace terrakit {

// "png", "jpg" or "pdf".
QString printExportExtension(PrintExportFormat format);

class PrintLayoutExporter {
public:
  static constexpr int kJpegQuality = 92;
  // PNG bytes in the given format: PNG unchanged, JPEG re-encoded from the decoded PNG, none
  // for PDF or bytes that are not a picture.
  static std::optional<QByteArray> encodeImageBytes(const QByteArray& png,
                                                    PrintExportFormat format);
};

}  // namespace terrakit
