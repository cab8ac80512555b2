#pragma once
// Reading the engine's answers to the four topology checks (GeoJSON FeatureCollections) into
// issue records, filtered and sorted as the workbench lists them. Pure functions, safe on any
// thread: the workbench runs them on the worker that waited for the engine.
//
// Elements that cannot be drawn (not objects, no geometry object, coordinates of the wrong
// depth, too few positions) are skipped. A numeric property or a coordinate that is present
// but not a number, or a text that is not JSON, fails the whole answer with
// TopologyAnswerError: the engine said something other than what it promises.
#include "core/error.h"
#include "features/topology/topology_issues.h"

#include <QList>
#include <QString>

namespace terrakit {

class TopologyAnswerError : public ErrorOf<TopologyAnswerError> {
public:
  explicit TopologyAnswerError(QString message) : ErrorOf(std::move(message), ErrorKind::format) {}
};

// Gaps of at least `minAreaM2` and at least `minWidthMm` wide (0: no limit), first ring only,
// largest area first.
QList<GapInfo> parseGapAnswer(const QString& answer, double minAreaM2, double minWidthMm);
// Overlaps of at least `minAreaM2` (0: no limit), the first ring of every polygon part,
// largest area first.
QList<OverlapInfo> parseOverlapAnswer(const QString& answer, double minAreaM2);
// Spikes or kinks in the engine's order.
QList<PointIssueInfo> parsePointIssues(const QString& answer);
// Spikes longest first (ties keep the engine's order).
QList<PointIssueInfo> parseSpikeAnswer(const QString& answer);

}  // namespace terrakit
