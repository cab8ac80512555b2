/*
 * Converts the user and the token pair to JSON and back. Reading is lenient: a missing or wrongly
 * typed field gives empty text or a default and no error, so callers must test isValid() before
 * using a session.
 */
#include "core/auth/auth_session.h"

#include <cmath>

namespace terrakit {

namespace {

QString textOf(const Json& map, const char* key) {
  if (!map.is_object()) return {};
  const auto it = map.find(key);
  if (it == map.end() || !it->is_string()) return {};
  return fromStd(it->get<std::string>());
}

// Tells an empty text from a missing one, which textOf cannot. A "nickname" of "" is therefore
// kept and does not fall back to "name".
bool hasText(const Json& map, const char* key) {
  if (!map.is_object()) return false;
  const auto it = map.find(key);
  return it != map.end() && it->is_string();
}

}  // namespace

Json AuthUser::toJson() const {
  Json j = Json::object();
  j["id"] = id;
  j["phone"] = toStd(phone);
  j["nickname"] = toStd(nickname);
  if (!avatarUrl.isEmpty()) j["face"] = toStd(avatarUrl);
  return j;
}

AuthUser AuthUser::fromJson(const Json& json) {
  AuthUser u;
  if (json.is_object()) {
    const auto id = json.find("id");
    if (id != json.end()) {
      if (id->is_number_integer()) {
        u.id = id->get<qint64>();
      } else if (id->is_number_float()) {
        const double d = std::trunc(id->get<double>());
        // Converting a double outside the qint64 range is undefined, so the bound stays just below
        // its limit of about 9.22e18. 12.9 gives 12, while 1e19 leaves the id at 0.
        if (std::isfinite(d) && std::fabs(d) < 9.2e18) u.id = qint64(d);
      }
    }
  }
  u.phone = textOf(json, "phone");
  if (hasText(json, "nickname"))
    u.nickname = textOf(json, "nickname");
  else if (hasText(json, "name"))
    u.nickname = textOf(json, "name");
  else
    u.nickname = QStringLiteral("用户");
  u.avatarUrl = textOf(json, "face");
  return u;
}

Json AuthSession::toJson() const {
  Json j = Json::object();
  j["accessToken"] = toStd(accessToken);
  j["refreshToken"] = toStd(refreshToken);
  j["user"] = user.toJson();
  return j;
}

AuthSession AuthSession::fromJson(const Json& json) {
  AuthSession s;
  s.accessToken = textOf(json, "accessToken");
  s.refreshToken = textOf(json, "refreshToken");
  const Json* user = nullptr;
  if (json.is_object()) {
    const auto it = json.find("user");
    if (it != json.end() && it->is_object()) user = &*it;
  }
  // Without a "user" object the session still gets a user, with id 0 and the default nickname.
  s.user = AuthUser::fromJson(user ? *user : Json::object());
  return s;
}

}  // namespace terrakit
