#pragma once
// JSON for the whole application: keys keep insertion order, as stored files and the
// service protocols expect.
#include <nlohmann/json.hpp>

#include <QString>

namespace terrakit {

using Json = nlohmann::ordered_json;

inline std::string toStd(const QString& s) { return s.toStdString(); }
inline QString fromStd(const std::string& s) { return QString::fromStdString(s); }

}  // namespace terrakit
