#include "features/attributes/forestry_dict_store.h"

namespace terrakit {

namespace {
ForestryDictStore* g_installed = nullptr;
}  // namespace

ForestryDictStore& ForestryDictStore::instance() {
  static ForestryDictStore empty;
  return g_installed ? *g_installed : empty;
}

void ForestryDictStore::setInstance(ForestryDictStore* store) { g_installed = store; }

QFuture<std::optional<Json>> ForestryDictStore::lookupField(const QString&) {
  return QtFuture::makeReadyFuture(std::optional<Json>());
}

std::optional<DictMeta> ForestryDictStore::resolve(const QString&) { return std::nullopt; }

QFuture<std::optional<DictEntry>> ForestryDictStore::lookupCode(const QString&, const QString&) {
  return QtFuture::makeReadyFuture(std::optional<DictEntry>());
}

}  // namespace terrakit
