/*
 * Parses JSON through the library's event interface and checks depth and key counts while the
 * value is being built, so a document over a limit stops at the point where it goes over.
 * parseBoundedJson feeds a builder that keeps a stack of open containers; each open object has its
 * own OrderedObjectBuilder, which finds or adds the place for a key, and the next value is stored
 * there.
 */
#include "core/bounded_json.h"

#include <memory>
#include <vector>

namespace terrakit {

namespace {

const char* const kTooDeep = "JSON 数据嵌套过深。";
const char* const kTooManyKeys = "JSON 对象的键过多。";

// Builds the document from the parser's events, as the library's own builder does, but with a
// builder per open object and the limits checked as the keys arrive.
class BoundedBuilder {
public:
  BoundedBuilder(Json& root, const JsonLimits& limits) : _root(root), _limits(limits) {}

  bool null() { return _value(Json(nullptr)); }
  bool boolean(bool v) { return _value(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return _value(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return _value(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return _value(Json(v)); }
  bool string(Json::string_t& v) { return _value(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return _value(Json(std::move(v))); }

  bool start_object(std::size_t) {
    Json& object = _open(Json::object());
    // Frames point into the tree. A parent gets no new entry while its child is open, so the child
    // does not move before its frame is popped.
    _frames.push_back({&object, std::make_unique<OrderedObjectBuilder>(object), 0});
    return true;
  }
  bool key(Json::string_t& k) {
    Frame& frame = _frames.back();
    if (++frame.keys > _limits.maxKeysPerObject || ++_keys > _limits.maxKeysTotal)
      throw JsonLimitError(kTooManyKeys);
    // Valid until the object grows again; the value that follows a key is placed before any other
    // key arrives.
    _slot = &frame.object->slot(std::move(k));
    return true;
  }
  bool end_object() {
    _frames.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json& array = _open(Json::array());
    _frames.push_back({&array, nullptr, 0});
    return true;
  }
  bool end_array() {
    _frames.pop_back();
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    // The template parameter keeps the library's concrete exception type in the copy that is
    // thrown.
    throw e;
  }

private:
  struct Frame {
    Json* value;
    std::unique_ptr<OrderedObjectBuilder> object;  // null for a list
    std::size_t keys;
  };

  // Where the next value goes: the top, the end of the open list, or the slot of the last key.
  Json& _place(Json&& v) {
    if (_frames.empty()) {
      _root = std::move(v);
      return _root;
    }
    Frame& frame = _frames.back();
    if (!frame.object) {
      auto& list = frame.value->get_ref<Json::array_t&>();
      list.push_back(std::move(v));
      return list.back();
    }
    *_slot = std::move(v);
    return *_slot;
  }
  bool _value(Json&& v) {
    _place(std::move(v));
    return true;
  }
  Json& _open(Json&& container) {
    // Checked before the new frame is pushed: with maxDepth 64 the 64th nested container opens and
    // the 65th throws. Plain values do not count.
    if (int(_frames.size()) >= _limits.maxDepth) throw JsonLimitError(kTooDeep);
    return _place(std::move(container));
  }

  Json& _root;
  const JsonLimits& _limits;
  std::vector<Frame> _frames;
  Json* _slot = nullptr;
  std::size_t _keys = 0;
};

}  // namespace

OrderedObjectBuilder::OrderedObjectBuilder(Json& object)
    : _object(&object.get_ref<Json::object_t&>()) {}

namespace {
thread_local std::size_t keyProbes = 0;
}  // namespace

std::size_t OrderedObjectBuilder::keyProbesOnThisThread() { return keyProbes; }

Json& OrderedObjectBuilder::slot(std::string key) {
  // The ordered map is a vector of pairs underneath; this view allows appending without its own
  // search.
  auto& entries = static_cast<Json::object_t::Container&>(*_object);
  if (entries.size() < kIndexFrom) {
    for (auto& entry : entries) {
      ++keyProbes;
      if (entry.first == key) return entry.second;
    }
  } else {
    if (_index.empty()) {
      _index.reserve(entries.size() * 2);
      for (std::size_t i = 0; i < entries.size(); ++i) _index.emplace(entries[i].first, i);
      keyProbes += entries.size();
    }
    ++keyProbes;
    // The index keeps positions, since growth moves the entries. A new key gets the position it is
    // about to take, and try_emplace copies it, so it can still be moved below.
    const auto [it, added] = _index.try_emplace(key, entries.size());
    if (!added) return entries[it->second].second;
  }
  // Appended directly: the map's own insertion would search every key again.
  entries.emplace_back(std::move(key), nullptr);
  return entries.back().second;
}

Json parseBoundedJson(std::string_view text, const JsonLimits& limits) {
  Json root;
  BoundedBuilder builder(root, limits);
  // The result needs no check: no handler returns false, and faults leave as exceptions.
  Json::sax_parse(text.begin(), text.end(), &builder);
  return root;
}

}  // namespace terrakit
