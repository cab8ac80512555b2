/*
 * Writes small vector data sets through GDAL's C interface and reads files back as plain rings, to
 * serve as a reference for other readers. The writers build on one another: writeSquares and
 * writeDxfWithoutCrs describe layers and go through a helper that clears the old file,
 * writeDataset converts a shorter description, and all end in writeFixture. Reading opens the
 * file, brings each geometry to WGS 84 in longitude, latitude order and flattens it. Drivers must
 * be registered before any of this, so each path into GDAL first passes through ensureDrivers.
 */
#include "support/gdal_fixtures.h"

#include "core/mivo/mivo_native.h"

#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <QFile>

#include <memory>

namespace terrakit::test {

namespace {

void ensureDrivers() {
  // A function-local static is initialised once even when threads arrive together; the others wait
  // until it is done, so no caller goes on with half the drivers registered.
  static const bool once = [] {
    // The engine registers GDAL's drivers once per process, perhaps on a worker thread at this
    // very moment, and two registrations at once corrupt GDAL's driver list: the engine's goes
    // first (waiting for one under way), so the one here only finds what it made. Programs
    // that bind a stand-in engine register here alone.
    try {
      (void)MivoNative::instance();
    } catch (const MivoError&) {
    }
    GDALAllRegister();
    return true;
  }();
  (void)once;
}

// Walks a geometry into rings the way the compact record lays them out.
void walk(OGRGeometryH g, std::vector<std::vector<double>>& rings) {
  // Empty geometries add no ring at all, rather than an empty one.
  if (!g || OGR_G_IsEmpty(g)) return;
  // Flattening drops the Z and M variants, so a 3D point takes the same case as a flat one.
  // Heights are not kept.
  const OGRwkbGeometryType t = wkbFlatten(OGR_G_GetGeometryType(g));
  const auto points = [](OGRGeometryH line) {
    std::vector<double> ring;
    for (int i = 0; i < OGR_G_GetPointCount(line); ++i) {
      ring.push_back(OGR_G_GetX(line, i));
      ring.push_back(OGR_G_GetY(line, i));
    }
    return ring;
  };
  switch (t) {
    // Coordinates are stored as x, y pairs in one run: LINESTRING (100 30,101 31) becomes {100,
    // 30, 101, 31}.
    case wkbPoint:
    case wkbLineString:
    case wkbLinearRing:
      rings.push_back(points(g));
      return;
    // All points share a single ring, unlike the parts of other collections, which each add their
    // own.
    case wkbMultiPoint: {
      std::vector<double> ring;
      for (int i = 0; i < OGR_G_GetGeometryCount(g); ++i) {
        OGRGeometryH p = OGR_G_GetGeometryRef(g, i);
        // An empty member has no point 0 to read.
        if (OGR_G_IsEmpty(p)) continue;
        ring.push_back(OGR_G_GetX(p, 0));
        ring.push_back(OGR_G_GetY(p, 0));
      }
      if (!ring.empty()) rings.push_back(ring);
      return;
    }
    // The outer ring comes first and each hole follows as a ring of its own.
    case wkbPolygon:
      for (int i = 0; i < OGR_G_GetGeometryCount(g); ++i) {
        std::vector<double> ring = points(OGR_G_GetGeometryRef(g, i));
        if (!ring.empty()) rings.push_back(ring);
      }
      return;
    // Collections are walked part by part into the same list, so the borders between parts are
    // lost: a multipolygon of two squares, one with a square hole, gives three rings of five
    // points.
    default:
      for (int i = 0; i < OGR_G_GetGeometryCount(g); ++i) walk(OGR_G_GetGeometryRef(g, i), rings);
  }
}

GDALDatasetH openReference(const QString& path) {
  const QByteArray p = path.toUtf8();
  // A CSV has no geometry of its own, so the driver must be told which columns may hold WKT or x
  // and y. Other formats are left for GDAL to recognise.
  if (path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) {
    const char* const options[] = {"GEOM_POSSIBLE_NAMES=wkt,geom,geometry,the_geom,shape",
                                   "X_POSSIBLE_NAMES=x,lon,lng,long,longitude,经度",
                                   "Y_POSSIBLE_NAMES=y,lat,latitude,纬度", nullptr};
    const char* const drivers[] = {"CSV", nullptr};
    return GDALOpenEx(p.constData(), GDAL_OF_VECTOR, drivers, options, nullptr);
  }
  return GDALOpenEx(p.constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
}

}  // namespace

// Returns false on the first kind of failure met and, if `error` is not null, stores a message
// there. A failed layer ends the loop, but the data set is still closed, so a partial file may
// remain.
bool writeFixture(const QString& path, const char* driverName,
                  const std::vector<FixtureLayer>& layers, std::string* error,
                  const std::vector<std::string>& layerOptions) {
  ensureDrivers();
  // Clears the message of any earlier GDAL call, so that the one reported below comes from this
  // write.
  CPLErrorReset();
  GDALDriverH driver = GDALGetDriverByName(driverName);
  if (!driver) {
    if (error) *error = std::string("no driver ") + driverName;
    return false;
  }
  const QByteArray p = path.toUtf8();
  GDALDatasetH ds = GDALCreate(driver, p.constData(), 0, 0, 0, GDT_Unknown, nullptr);
  if (!ds) {
    if (error) *error = CPLGetLastErrorMsg();
    return false;
  }
  // GDAL expects a list ended by a null pointer. The entries point into `layerOptions`, which
  // outlives their use here.
  std::vector<const char*> opts;
  for (const std::string& o : layerOptions) opts.push_back(o.c_str());
  opts.push_back(nullptr);
  bool ok = true;
  for (const FixtureLayer& fl : layers) {
    OGRSpatialReferenceH srs = nullptr;
    if (fl.epsg > 0) {
      srs = OSRNewSpatialReference(nullptr);
      OSRImportFromEPSG(srs, fl.epsg);
      // Keeps x as longitude. Under the axis order EPSG 4326 itself defines, latitude would come
      // first and the WKT coordinates would be read swapped.
      OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
    }
    OGRLayerH layer =
        GDALDatasetCreateLayer(ds, fl.name.c_str(), srs, OGRwkbGeometryType(fl.geometryType),
                               const_cast<char**>(opts.data()));
    // The layer holds its own reference, so only the one made here is given up.
    if (srs) OSRRelease(srs);
    if (!layer) {
      ok = false;
      break;
    }
    for (const FixtureField& f : fl.fields) {
      OGRFieldDefnH fd = OGR_Fld_Create(f.name.c_str(), OGRFieldType(f.ogrType));
      OGR_Fld_SetSubType(fd, OGRFieldSubType(f.subtype));
      // Once `ok` is false no further field is created, but the loop still frees each definition.
      // The layer copies the definition, so destroying it is right in either case.
      ok = ok && OGR_L_CreateField(layer, fd, TRUE) == OGRERR_NONE;
      OGR_Fld_Destroy(fd);
    }
    for (const FixtureFeature& ff : fl.features) {
      OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
      // Values belong to fields by position, so they must be listed in the order of `fields`.
      for (size_t i = 0; i < ff.values.size(); ++i) {
        if (ff.values[i]) {
          // Given as text and converted by OGR to the field's type, so "12" fills an integer field
          // with 12. A missing value is written as null, which is different from empty text.
          OGR_F_SetFieldString(feature, int(i), ff.values[i]->c_str());
        } else {
          OGR_F_SetFieldNull(feature, int(i));
        }
      }
      if (!ff.wkt.empty()) {
        OGRGeometryH g = nullptr;
        // The parser moves this pointer along the text as it reads; the local variable takes that,
        // and ff.wkt stays as it is.
        char* text = const_cast<char*>(ff.wkt.c_str());
        ok = ok && OGR_G_CreateFromWkt(&text, nullptr, &g) == OGRERR_NONE;
        // The feature takes ownership of the geometry and frees it, so `g` must not be destroyed
        // here.
        OGR_F_SetGeometryDirectly(feature, g);
      }
      ok = ok && OGR_L_CreateFeature(layer, feature) == OGRERR_NONE;
      OGR_F_Destroy(feature);
    }
  }
  if (!ok && error) *error = CPLGetLastErrorMsg();
  // Closing flushes what the driver still holds, so the file should not be read before this.
  GDALClose(ds);
  return ok;
}

// A file that cannot be opened and a layer that does not exist both give an empty list, just like
// a layer without features.
std::vector<ReferenceFeature> readReference(const QString& path, int layerIndex) {
  ensureDrivers();
  std::vector<ReferenceFeature> out;
  GDALDatasetH ds = openReference(path);
  if (!ds) return out;
  OGRLayerH layer = GDALDatasetGetLayer(ds, layerIndex);
  OGRSpatialReferenceH source = layer ? OGR_L_GetSpatialRef(layer) : nullptr;
  OGRSpatialReferenceH wgs84 = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(wgs84, 4326);
  OSRSetAxisMappingStrategy(wgs84, OAMS_TRADITIONAL_GIS_ORDER);
  // Without a known source system, or when it already is WGS 84, coordinates are passed on
  // unchanged.
  OGRCoordinateTransformationH ct =
      source && !OSRIsSame(source, wgs84) ? OCTNewCoordinateTransformation(source, wgs84) : nullptr;
  OGRFeatureH f;
  while (layer && (f = OGR_L_GetNextFeature(layer)) != nullptr) {
    ReferenceFeature rf;
    rf.fid = OGR_F_GetFID(f);
    if (OGRGeometryH g = OGR_F_GetGeometryRef(f)) {
      // Curves are turned into line segments, which is all `walk` can lay out. The result is a
      // separate geometry that must be destroyed here, whereas `g` still belongs to the feature.
      OGRGeometryH linear = OGR_G_GetLinearGeometry(g, 0, nullptr);
      // Measured before the transform below, so the area is in the units of the source system,
      // such as square metres, and not in square degrees.
      if (OGR_GT_IsSurface(wkbFlatten(OGR_G_GetGeometryType(linear))) ||
          wkbFlatten(OGR_G_GetGeometryType(linear)) == wkbMultiPolygon)
        rf.area = OGR_G_Area(linear);
      if (ct) OGR_G_Transform(linear, ct);
      walk(linear, rf.rings);
      OGR_G_DestroyGeometry(linear);
    }
    out.push_back(std::move(rf));
    OGR_F_Destroy(f);
  }
  if (ct) OCTDestroyCoordinateTransformation(ct);
  OSRRelease(wgs84);
  GDALClose(ds);
  return out;
}

void registerGdal() { ensureDrivers(); }

GdalDataset openForReading(const QString& path) {
  ensureDrivers();
  // No column hints are passed, so a CSV opened here does not get the geometry detection that
  // readReference asks for.
  return GdalDataset(GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY,
                                nullptr, nullptr, nullptr));
}

// A null pointer among a feature's values becomes a null field, while "" stays an empty text.
bool writeDataset(const QString& path, const char* driver, const std::vector<LayerSpec>& layers) {
  std::vector<FixtureLayer> fixtures;
  for (const LayerSpec& def : layers) {
    FixtureLayer fl;
    fl.name = def.name;
    fl.epsg = def.epsg;
    fl.geometryType = def.type;
    for (const FieldSpec& f : def.fields) fl.fields.push_back({f.name, f.type, f.subtype});
    for (const FeatureSpec& fs : def.features) {
      FixtureFeature ff{fs.wkt, {}};
      for (const char* v : fs.values)
        ff.values.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      fl.features.push_back(std::move(ff));
    }
    fixtures.push_back(std::move(fl));
  }
  return writeFixture(path, driver, fixtures);
}

namespace {

QString squareWkt(double x, double y, double side) {
  // The first corner is repeated at the end because a WKT ring must be closed, giving five points.
  // From 116, 40 with side 0.005 the opposite corner is 116.005000, 40.005000.
  return QStringLiteral("POLYGON ((%1 %2,%3 %2,%3 %4,%1 %4,%1 %2))")
      .arg(x, 0, 'f', 6)
      .arg(y, 0, 'f', 6)
      .arg(x + side, 0, 'f', 6)
      .arg(y + side, 0, 'f', 6);
}

QString written(const QString& path, const char* driver, const std::vector<FixtureLayer>& layers) {
  // Drivers may refuse to create over an existing file, so it goes first. Only the file at `path`
  // is removed, not any side files.
  QFile::remove(path);
  std::string error;
  if (writeFixture(path, driver, layers, &error)) return {};
  // An empty result means success, so a failure without a GDAL message needs a text of its own.
  return QString::fromStdString(error.empty() ? std::string("write failed") : error);
}

}  // namespace

// Squares step 0.01 to the east per feature and 0.1 per layer: feature 2 of layer 1 starts at x =
// 116.12. Up to ten features per layer keep the layers apart; an eleventh would fall on the next
// layer's first. `epsg` only labels the layer and does not alter the numbers.
QString writeSquares(const QString& path, const char* driver, const QStringList& layerNames,
                     int featuresPerLayer, int epsg) {
  std::vector<FixtureLayer> layers;
  for (int l = 0; l < layerNames.size(); ++l) {
    FixtureLayer fl;
    fl.name = layerNames[l].toStdString();
    fl.epsg = epsg;
    fl.geometryType = wkbPolygon;
    fl.fields = {{"name", OFTString}};
    for (int i = 0; i < featuresPerLayer; ++i)
      fl.features.push_back({squareWkt(116.0 + 0.01 * i + 0.1 * l, 40.0, 0.005).toStdString(),
                             {QStringLiteral("f%1").arg(i).toStdString()}});
    layers.push_back(std::move(fl));
  }
  return written(path, driver, layers);
}

QString writeDxfWithoutCrs(const QString& path) {
  FixtureLayer fl;
  fl.name = "entities";
  // Zero makes writeFixture create the layer without a reference system.
  fl.epsg = 0;
  fl.geometryType = wkbUnknown;
  fl.features = {{"LINESTRING (100 30,101 31,102 30)", {}}};
  return written(path, "DXF", {fl});
}

}  // namespace terrakit::test
