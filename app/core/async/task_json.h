#pragma once
// Reading JSON as part of a task: a layer-sized document takes seconds to read, and a cancel of
// the task (the current one on this thread, see currentTaskFeedback) must not wait for it.
#include "core/async/task_feedback.h"
#include "core/json.h"

#include <string>

namespace terrakit {

namespace detail {

// The JSON library's own document builder, looking at a cancel flag every thousand objects.
class CancellableDocumentParser : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
  CancellableDocumentParser(Json& root, const TaskFeedback* feedback)
      : json_sax_dom_parser(root), _feedback(feedback) {}
  bool end_object() {
    if (_feedback && (++_objects & 0x3FF) == 0) _feedback->throwIfCancelled();
    return json_sax_dom_parser::end_object();
  }

private:
  const TaskFeedback* _feedback;
  size_t _objects = 0;
};

}  // namespace detail

// Json::parse, stopping with TaskCancelled once this thread's current task is cancelled. Text
// that is not JSON throws the library's parse error, as Json::parse does.
inline Json parseJsonUnderTask(const std::string& text) {
  Json doc;
  const TaskFeedbackPtr feedback = currentTaskFeedback();
  detail::CancellableDocumentParser parser(doc, feedback.get());
  Json::sax_parse(text, &parser);
  return doc;
}

}  // namespace terrakit
