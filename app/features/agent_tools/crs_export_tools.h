#pragma once
// The assistant's tools that move geometry and data between coordinate systems and files:
// reprojecting one WKT geometry, exporting a map layer through the save dialog, and converting
// a vector file on disk into another format and CRS on a background worker without loading it.
// A conversion proves its output on disk before it reports it, and a stop keeps (and reports)
// whatever the write had already committed.
#include "core/agent/agent_tool.h"
#include "core/agent/agent_worker.h"
#include "core/json.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace terrakit {

namespace crs_export_tools {

// The engine driver for an output path, by its lower-cased last extension (".shp" →
// "ESRI Shapefile", ".json" → "GeoJSON", …); none for an extension outside the table.
std::optional<QString> convertDriverFor(const QString& outputPath);

// Where a conversion worker stands: before it reads the input, and inside the write phase
// just before the engine writes.
enum class ConvertVectorStep { reading, writing };

// What one conversion is given.
struct ConvertVectorJob {
  QString inputPath;
  int layerIndex = 0;
  int targetEpsg = 4326;
  QString outputPath;
  QString driver;
  // Told each step on the worker's thread before it is taken; empty in normal runs. Lets a
  // caller (a test) act at an exact point of the run instead of racing it.
  std::function<void(ConvertVectorStep)> onStep;
};

// The worker's body: reads the input in WGS 84 (the engine's GeoJSON writer reprojects to the
// target itself, so coordinates are transformed once), assembles GeoJSON text and writes it in
// an uninterruptible phase. Posts progress lines and one result map: {"ok", "feature_count",
// "truncated", "attrs_kept"[, "error"]}, or {"ok": false, "error"} when something threw.
void convertVectorWorker(const AgentWorkerChannel& send, const ConvertVectorJob& job);

// Starts convertVectorWorker on the background-worker runner and answers the runner's map
// unchanged (a stopped run: {"status": "cancelled", …}).
QFuture<Json> _defaultConvertRunner(const ConvertVectorJob& job, AgentWorkerProgress onProgress,
                                    const AgentCancellationToken& token);

using ConvertRunner = std::function<QFuture<Json>(
    const ConvertVectorJob& job, AgentWorkerProgress onProgress, const AgentCancellationToken&)>;

// One existing output file: its length and last change in whole milliseconds since the epoch.
struct OutputFileState {
  QString path;
  qint64 bytes = 0;
  qint64 modifiedMs = 0;
};
// The existing files of an output, in capture order.
using OutputState = QList<OutputFileState>;

// The files an output consists of that exist now: the nine shapefile members for a ".shp"
// output (".shp", ".shx", ".dbf", ".prj", ".cpg", ".sbn", ".sbx", ".qpj", ".shp.xml"), else the
// output alone.
OutputState _captureOutputState(const QString& outputPath);
// True when the file count differs, or a file of `after` is new or has another length or time.
bool _outputChanged(const OutputState& before, const OutputState& after);

// convert_vector_file with the runner that does the work (the default one in the registry).
class ConvertVectorFileTool : public AgentTool {
public:
  explicit ConvertVectorFileTool(ConvertRunner runner = _defaultConvertRunner);
  QString name() const override { return QStringLiteral("convert_vector_file"); }
  QString description() const override;
  Json parameters() const override;
  bool destructiveFor(const Json& args) const override;
  QFuture<ToolPreflight> preflight(const Json& args, const ToolContext& context) const override;
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override;

private:
  static QFuture<ToolResult> _run(const ConvertRunner& runner, const Json& args,
                                  const ToolContext& context);
  ConvertRunner _runner;
};

}  // namespace crs_export_tools

// Registers transform_crs, export_layer and convert_vector_file.
void provideCrsExportTools();

}  // namespace terrakit
