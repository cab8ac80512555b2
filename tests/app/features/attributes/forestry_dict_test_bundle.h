#pragma once
// A small dictionary bundle for the store and tool tests, packed with the App's own codec.
#include "features/attributes/forestry_dict_codec.h"
#include "features/attributes/forestry_dict_store.h"

#include <QString>

namespace terrakit::test {

inline QByteArray packDictBundle(const Json& content) {
  return ForestryDictCodec::encodeToBase64(QString::fromStdString(content.dump()));
}

// land-type spells its codes with a leading zero (0111 …), forest-type without (111 …); slope
// holds the code "0"; ownership has a duplicate code and two codes equal without zeros.
inline Json smallDictBundle() {
  Json landType = Json::array(
      {{{"code", ""},
        {"name", "林地"},
        {"children",
         {{{"code", "0110"},
           {"name", "有林地"},
           {"children",
            {{{"code", "0111"}, {"name", "乔木林地"}, {"note", "乔木"}},
             {{"code", "0113"}, {"name", "竹林地"}, {"note", ""}}}}},
          {{"code", "0120"}, {"name", "疏林地"}}}}},
       {{"code", "0210"}, {"name", "耕地"}},
       {{"note", "既无代码也无名称"}, {"children", {{{"code", "0901"}, {"name", "孤儿"}}}}},
       "不是对象"});
  Json forestType = Json::array({{{"code", "111"}, {"name", "水源涵养林"}},
                                 {{"code", 112}, {"name", "水土保持林"}, {"group", "防护林"}}});
  Json slope = Json::array({{{"code", "0"}, {"name", "零级"}}, {{"code", "1"}, {"name", "平坡"}}});
  Json ownership = Json::array({{{"code", "1"}, {"name", "国有（一）"}},
                                {{"code", "1"}, {"name", "国有（二）"}},
                                {{"code", "01"}, {"name", "零一"}},
                                {{"code", "001"}, {"name", "零零一"}}});
  Json species = Json::array();
  for (int i = 0; i < 40; ++i) {
    species.push_back({{"code", QString::number(230000 + i).toStdString()},
                       {"name", (QStringLiteral("松%1").arg(i)).toStdString()}});
  }
  Json fields = Json::object();
  fields["DI_LEI"] = {{"name", "地类"}, {"type", "C"}, {"length", 4}};
  fields["PO_DU"] = {{"name", "坡度"}};
  fields["Po_Wei"] = {{"name", "坡位"}};
  for (int i = 0; i < 25; ++i)
    fields[QStringLiteral("PD_%1").arg(i).toStdString()] = {{"name", "坡度分项"}};
  return Json{{"dict-land-type.json", landType},
              {"dict-forest-type.json", forestType},
              {"dict-slope.json", slope},
              {"dict-ownership.json", ownership},
              {"dict-tree-species.json", species},
              {"dict-origin.json", Json::object()},
              {"field-mapping.json", {{"fields", fields}}}};
}

// A store of the small bundle that tells how often it asked for a dictionary.
class SmallDictStore : public ForestryDictStore {
public:
  explicit SmallDictStore(const Json& content = smallDictBundle(),
                          BundleDecoder decoder = _decodeDictBundle)
      : ForestryDictStore(packDictBundle(content), std::move(decoder)) {}
  using ForestryDictStore::_ensureCount;
  using ForestryDictStore::_loadedCount;
};

}  // namespace terrakit::test
