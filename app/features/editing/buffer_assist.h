#pragma once
// Buffer assist: one feature of a polygon edit session grown or shrunk by a distance in metres.
// This holds its choices, the texts of its confirmation and the box arithmetic of its
// neighbour search; the map's edit part runs it.
#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace terrakit {

enum class EditBufferJoinStyle { round, miter, bevel };
enum class EditBufferCapStyle { round, flat, square };
// What a shrinking target does to its neighbours: they take over the freed strip, or nothing.
enum class EditBufferShrinkPolicy { splitByNeighbors, keepGap };

// The engine's join and cap codes: 1, 2 and 3 in the order of the enumerators.
int editBufferJoinCode(EditBufferJoinStyle style);
int editBufferCapCode(EditBufferCapStyle style);

struct EditBufferDialogResult {
  double distanceM = 4;  // positive grows, negative shrinks
  EditBufferJoinStyle joinStyle = EditBufferJoinStyle::miter;
  EditBufferCapStyle capStyle = EditBufferCapStyle::flat;
  EditBufferShrinkPolicy shrinkPolicy = EditBufferShrinkPolicy::splitByNeighbors;
  bool operator==(const EditBufferDialogResult&) const = default;
};

// The note under the distance field.
QString editBufferDistanceNote(bool isLine);

// Not finite or 0: false; a line only grows.
bool isEditBufferDistanceValid(bool isLine, double distanceM);

// The distance typed (trimmed, decimal), or the error the dialog shows in place of its note.
struct EditBufferDistanceInput {
  std::optional<double> distanceM;
  QString error;
};
EditBufferDistanceInput parseEditBufferDistance(bool isLine, const QString& text);

// The impact text and confirm label of the topology-linking confirmation for `neighbours`
// neighbours.
struct EditBufferTopologyTexts {
  QString impact;
  QString confirmLabel;
};
EditBufferTopologyTexts editBufferTopologyTexts(int neighbours, EditBufferShrinkPolicy policy,
                                                double distanceM);

// [minX, minY, maxX, maxY] in Mercator.
using MercBox = std::array<double, 4>;
// The Mercator box of every position in a GeoJSON FeatureCollection text; none without one.
std::optional<MercBox> _featureCollectionBboxMerc(const QString& collection);
MercBox _unionBboxMerc(const MercBox& a, const MercBox& b);

}  // namespace terrakit
