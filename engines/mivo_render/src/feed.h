#pragma once
// One fed batch of geometry: the copy of the caller's arrays, the vertex data prepared from it
// once (on the caller's thread for small feeds, on the engine's worker for large ones) and the GL
// buffers it is uploaded to once. Frames only draw uploaded batches.
#include <GLES3/gl3.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace mivor {

enum class BatchKind { polygons, lines, points, symbolPoints };

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
  static Rgba fromPacked(uint32_t rrggbbaa) {
    return {float((rrggbbaa >> 24) & 0xFF) / 255.0f, float((rrggbbaa >> 16) & 0xFF) / 255.0f,
            float((rrggbbaa >> 8) & 0xFF) / 255.0f, float(rrggbbaa & 0xFF) / 255.0f};
  }
  bool visible() const { return a > 0.0f; }
};

// The style a batch is drawn with; sizes in logical pixels.
struct BatchStyle {
  Rgba fill;   // polygons
  Rgba color;  // polygon outline, lines, points
  float width = 1.0f;
  float dashOn = 0.0f, dashOff = 0.0f;
  float size = 6.0f;                     // points
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;  // symbol points: part of the atlas
  float anchorX = 0.5f, anchorY = 0.5f;
};

// The caller's arrays, copied before the add call returns.
struct FeedInput {
  std::vector<float> xy;         // 2 floats per vertex, exactly the counted vertices
  std::vector<uint32_t> counts;  // per ring or part; ranges past the vertices are cut off
  std::vector<uint8_t> holes;    // per ring (polygons only)
};

// Vertex data ready for upload. Coordinates are relative to (originX, originY) so that the
// float maths of the shaders works on small numbers.
struct PreparedFeed {
  double originX = 0, originY = 0;
  std::vector<float> fillXY;        // polygon vertices of rings that can be filled
  std::vector<uint32_t> fillIndex;  // triangle fans, one per ring, split by restart indices
  std::vector<float> lineXYD;       // x, y, distance along the part; distance < 0 ends a part
  std::vector<float> pointXY;       // points
};

struct Batch {
  BatchKind kind = BatchKind::points;
  BatchStyle style;
  FeedInput input;                   // emptied by preparation
  PreparedFeed prepared;             // emptied by upload
  std::atomic<bool> ready{false};    // prepared; set last by the preparing thread
  std::atomic<bool> dropped{false};  // removed before it was prepared: the worker skips it

  // GL side, touched only on the engine's thread.
  bool uploaded = false;
  double originX = 0, originY = 0;
  GLuint fillVbo = 0, fillIbo = 0, lineVbo = 0, pointVbo = 0;
  GLuint fillVao = 0, lineVao = 0, pointVao = 0;
  GLsizei fillIndexCount = 0;
  GLsizei lineSegments = 0;
  GLsizei pointCount = 0;

  // Vertices that preparation has to walk; large batches go to the worker.
  size_t workSize() const { return input.xy.size() / 2; }
};

// Builds `prepared` from `input` and releases the input.
void prepareBatch(Batch& batch);

// Copies a caller's arrays. Counts are taken in order while their vertices exist; a count that
// reaches past `pointCount` ends the list (the vertices of the counted parts are all kept).
FeedInput copyFeedInput(const float* xy, intptr_t pointCount, const uint32_t* counts,
                        const uint32_t* holes, intptr_t countCount);

}  // namespace mivor
