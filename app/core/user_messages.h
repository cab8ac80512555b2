#pragma once
// How features tell the user how something went: a short message over the map. Features
// receive this interface (the map hub hands it out as `messages()`) rather than reaching into
// the widgets that show it.
#include <QString>

namespace terrakit {

enum class UserMessageKind { info, success, warning, error };

class UserMessages {
public:
  virtual ~UserMessages() = default;
  // Shows `text` while the map is on screen; the kind chooses the icon and colour.
  virtual void toast(const QString& text, UserMessageKind kind = UserMessageKind::info) = 0;
  void success(const QString& text) { toast(text, UserMessageKind::success); }
  void warning(const QString& text) { toast(text, UserMessageKind::warning); }
  void error(const QString& text) { toast(text, UserMessageKind::error); }
};

}  // namespace terrakit
