/*
 * Tests the path of an agent tool call, from checking the arguments to the JSON text handed to the
 * model. The registry looks a tool up by name, validates the arguments against its schema, runs it
 * and turns errors and cancellation into an ordinary ToolResult. That result is then serialized
 * within a length budget, with large data cut to a preview. The context passed to a tool supplies
 * the map, permissions, progress reports, cancellation and session. FakeTool stands in for real
 * tools and can succeed or fail in several ways.
 */
#include "core/agent/agent_tool.h"
#include "core/agent/tool_registry.h"
#include "core/agent/tool_schema_validator.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTest>

#include <stdexcept>

using namespace terrakit;

namespace {

// Throws on malformed JSON, which the surrogate test uses as its validity check.
Json parse(const QString& text) { return Json::parse(text.toStdString()); }

TEST(ToolResultModelJson, WholeResultsFitAndLargeOnesBecomeAPreview) {
  EXPECT_EQ(ToolResult::success(QStringLiteral("好")).toModelJson(),
            QStringLiteral("{\"ok\":true,\"status\":\"success\",\"summary\":\"好\"}"));
  const Json partial = parse(ToolResult::partial(QStringLiteral("s")).toModelJson());
  // A partial result is not ok: the flag is false although the status is not a failure.
  EXPECT_EQ(partial["ok"], false);
  EXPECT_EQ(partial["status"], "partial");

  // Exactly at the budget: unchanged. One more unit, mostly data: the preview form.
  const QString base = ToolResult::success("s", Json{{"t", ""}}).toModelJson();
  // The base text has an empty "t", and each added x takes one unit because it needs no escaping.
  // The padding therefore brings the full text to exactly 12000.
  const int pad = 12000 - int(base.size());
  const ToolResult exact = ToolResult::success("s", Json{{"t", std::string(pad, 'x')}});
  EXPECT_EQ(exact.toModelJson().size(), 12000);
  EXPECT_EQ(parse(exact.toModelJson())["data"]["t"].get<std::string>().size(), size_t(pad));
  const ToolResult over = ToolResult::success("s", Json{{"t", std::string(pad + 1, 'x')}});
  const QString shrunk = over.toModelJson();
  EXPECT_LE(shrunk.size(), 12000);
  const Json preview = parse(shrunk);
  EXPECT_EQ(preview["data"]["truncated"], true);
  // The original length is that of the whole unshortened JSON, here one over the budget, not that
  // of the data alone.
  EXPECT_EQ(preview["data"]["original_chars"], 12001);
  EXPECT_FALSE(preview["data"]["preview"].get<std::string>().empty());
}

TEST(ToolResultModelJson, AHugeSummaryIsClippedAndOversizedEvidenceDropped) {
  const QString summary(20000, u'长');
  const ToolResult huge = ToolResult::failure(summary);
  // The budget of 1 << 20 is large enough for the whole text, so this is the true length that the
  // clipped form must report.
  const qsizetype fullLength = huge.toModelJson(1 << 20).size();
  const Json clipped = parse(huge.toModelJson());
  const QString s = QString::fromStdString(clipped["summary"].get<std::string>());
  EXPECT_EQ(s.size(), 80);
  EXPECT_TRUE(s.endsWith(QStringLiteral("…")));
  // The failure carried no data, so just the truncation marks appear and there is no preview key.
  EXPECT_EQ(clipped["data"], (Json{{"truncated", true}, {"original_chars", fullLength}}));

  // The evidence text alone exceeds the budget of 12000, so the list is dropped. The artifact
  // reference goes with it, short as it is.
  ToolEvidence big{ToolEvidenceKind::table, QString(13000, u'r'), Json::object()};
  const Json dropped =
      parse(ToolResult::success("s", Json::object(), {big}, {"/x.csv"}).toModelJson());
  EXPECT_FALSE(dropped.contains("evidence"));
  EXPECT_FALSE(dropped.contains("artifact_refs"));
  EXPECT_EQ(dropped["data"]["truncated"], true);
}

TEST(ToolResultModelJson, ClippingAndPreviewsInsideSurrogatePairs) {
  // The ellipsis counts towards the limit. "abcd" at 3 keeps two letters plus the ellipsis, a
  // limit of 1 leaves room for nothing else, and text that fits is not touched.
  EXPECT_EQ(clipToolText("abc", 1), QStringLiteral("…"));
  EXPECT_EQ(clipToolText("abc", 3), QStringLiteral("abc"));
  EXPECT_EQ(clipToolText("abcd", 3), QStringLiteral("ab…"));
  // Data of astral characters: some cut of the preview falls between the halves of a pair, and
  // every budget still gives valid JSON.
  const std::string astral = QString::fromUcs4(U"\U0001F600", 1).repeated(3000).toStdString();
  const ToolResult r = ToolResult::success("s", Json{{"t", astral}});
  // A lone half is written as a \u escape, which JSON's grammar allows (our parser here does not
  // hold lone surrogates, so they are swapped for a placeholder before parsing).
  static const QRegularExpression lone(QStringLiteral("\\\\ud[89ab][0-9a-f]{2}"));
  bool sawLoneHalf = false;
  // Neighbouring budgets shift the cut by small steps so that it can land on either side of a
  // half. The flag checked after the loop proves that a split really occurred; without it the test
  // could pass without trying the hard case.
  for (int budget : {500, 501, 502, 503, 2001, 2002}) {
    QString text = r.toModelJson(budget);
    EXPECT_LE(text.size(), budget);
    sawLoneHalf = sawLoneHalf || text.contains(lone);
    text.replace(lone, QStringLiteral("?"));
    EXPECT_NO_THROW(parse(text)) << budget;
  }
  EXPECT_TRUE(sawLoneHalf);
  // Five units cannot hold even the smallest result, so the call throws instead of returning
  // broken JSON.
  EXPECT_THROW(ToolResult::success("s").toModelJson(5), std::invalid_argument);
}

// An empty error list means the value is valid. 2.0 counts as an integer and 2.5 does not. Text
// length counts characters, not UTF-16 units, so three emoji fit a limit of 3. A wrong type is
// reported alone, without the enum or minLength errors behind it. Unlisted keys are refused only
// when additionalProperties is false. Enum matching ignores key order and treats 1 and 1.0 as
// equal.
TEST(ToolSchema, ErrorsFollowTheRulesAndPaths) {
  struct Case {
    const char* schema;
    const char* value;
    QStringList errors;
  };
  const Case cases[] = {
      {R"({"type":"object","required":["layer_id"]})", "{}", {"$.layer_id: 缺少必填参数。"}},
      {R"({"type":"object","properties":{"count":{"type":"integer"}}})",
       R"({"count":2.5})",
       {"$.count: 类型应为整数。"}},
      {R"({"type":"object","properties":{"count":{"type":"integer"}}})", R"({"count":2.0})", {}},
      {R"({"type":"string","maxLength":3})", "\"😀😀😀\"", {}},
      {R"({"type":"string","maxLength":3})", "\"😀😀😀😀\"", {"$: 文本长度不能超过 3。"}},
      {R"({"type":"object","properties":{"feature_indices":{"type":"array","items":{"type":"integer"}}}})",
       R"({"feature_indices":[1,2,"x"]})",
       {"$.feature_indices[2]: 类型应为整数。"}},
      {R"({"type":"object","properties":{},"additionalProperties":false})",
       R"({"图层":1})",
       {"$[\"图层\"]: 不允许使用此参数。"}},
      {R"({"type":"object","properties":{}})", R"({"图层":1})", {}},
      {R"({"type":"string","enum":["a"],"minLength":5})", "3", {"$: 类型应为文本。"}},
      {R"({"enum":[1,[1,2],{"a":1,"b":2}]})", R"({"b":2,"a":1.0})", {}},
      {R"({"enum":[1,2]})", "3", {"$: 值不在允许范围内。"}},
      {R"({"type":"number","minimum":2.5,"maximum":3.0})", "4", {"$: 数值不能大于 3.0。"}},
      {R"({"type":"number","minimum":2.5})", "1", {"$: 数值不能小于 2.5。"}},
      {R"({"type":"array","minItems":2})", "[1]", {"$: 列表项不能少于 2 个。"}},
      {R"({"type":"bogus"})", "1", {"$: 类型应为受支持的类型。"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ToolSchemaValidator::validate(Json::parse(c.schema), Json::parse(c.value)), c.errors)
        << c.schema << " / " << c.value;
  // A key that is not a plain name goes in brackets as a quoted string, with its quotes and
  // backslashes escaped so that the path stays unambiguous.
  EXPECT_EQ(ToolSchemaValidator::childPath("$", "a\"b\\"), QStringLiteral("$[\"a\\\"b\\\\\"]"));
}

// A tool with one optional integer argument whose mode decides how execute() ends: a ready result,
// a throw before any future exists, or a future that carries the error.
class FakeTool : public AgentTool {
public:
  enum class Mode { ok, stateError, plainError, asyncError };
  explicit FakeTool(QString name, Mode mode = Mode::ok) : _name(std::move(name)), _mode(mode) {}
  QString name() const override { return _name; }
  QString description() const override { return QStringLiteral("测试工具"); }
  Json parameters() const override {
    return Json::parse(R"({"type":"object","properties":{"n":{"type":"integer"}}})");
  }
  QFuture<ToolResult> execute(const Json&, const ToolContext&) const override {
    // Counted before the mode is looked at, so failed runs count too. An unchanged number means
    // that execute() was not entered.
    ++calls;
    switch (_mode) {
      case Mode::stateError:
        throw ToolStateError(QStringLiteral("图层正在编辑。"));
      case Mode::plainError:
        throw std::runtime_error("boom");
      case Mode::asyncError: {
        QPromise<ToolResult> p;
        p.start();
        // The error is stored in the future, so the caller meets it when reading the result and
        // not as a throw from execute(). The registry has to handle both routes.
        p.setException(std::make_exception_ptr(ToolStateError(QStringLiteral("稍后失败。"))));
        p.finish();
        return p.future();
      }
      case Mode::ok:
        break;
    }
    return QtFuture::makeReadyFuture(ToolResult::success(QStringLiteral("完成")));
  }
  mutable int calls = 0;

private:
  QString _name;
  Mode _mode;
};

// Runs the event loop until the future is finished, so that work queued on this thread can
// complete while the test waits.
ToolResult dispatched(const ToolRegistry& r, const QString& name, const Json& args,
                      const ToolContext& ctx = {}) {
  QFuture<ToolResult> f = r.dispatch(name, args, ctx);
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  return f.result();
}

TEST(ToolRegistry, DispatchTurnsEveryOutcomeIntoAResult) {
  ToolRegistry registry;
  // Kept in a variable, unlike the other tools, so that its call count can be read after the
  // cancelled dispatch.
  auto ok = std::make_shared<FakeTool>("ok");
  registry.registerTool(std::make_shared<FakeTool>("first"));
  registry.registerTool(std::make_shared<FakeTool>("state", FakeTool::Mode::stateError));
  registry.registerTool(std::make_shared<FakeTool>("plain", FakeTool::Mode::plainError));
  registry.registerTool(std::make_shared<FakeTool>("later", FakeTool::Mode::asyncError));
  registry.registerTool(ok);
  registry.registerTool(std::make_shared<FakeTool>("first"));  // replaced in its place
  EXPECT_EQ(registry.tools().first()->name(), QStringLiteral("first"));
  // Six registrations but five names, because the second "first" took over the slot of the earlier
  // one.
  EXPECT_EQ(registry.tools().size(), 5);

  EXPECT_EQ(dispatched(registry, "nope", {}).summary, QStringLiteral("未知工具：nope"));
  EXPECT_EQ(registry.validateArguments("nope", {}), QStringList{"未知操作。"});
  // The tool's schema wants an integer for "n". The message appears twice: in the summary for
  // reading and as a list in the data.
  const ToolResult invalid = dispatched(registry, "ok", Json{{"n", "x"}});
  EXPECT_EQ(invalid.status, ToolExecutionStatus::failure);
  EXPECT_EQ(invalid.summary, QStringLiteral("参数不符合要求：$.n: 类型应为整数。"));
  EXPECT_EQ(invalid.data, (Json{{"validation_errors", {"$.n: 类型应为整数。"}}}));
  // The text of a ToolStateError is passed on as it is, whether thrown directly or delivered by
  // the future. Other exceptions, such as "boom" below, get a prefix saying that the tool failed.
  EXPECT_EQ(dispatched(registry, "state", Json::object()).summary,
            QStringLiteral("图层正在编辑。"));
  EXPECT_EQ(dispatched(registry, "plain", Json::object()).summary,
            QStringLiteral("工具执行出错：boom"));
  EXPECT_EQ(dispatched(registry, "later", Json::object()).summary, QStringLiteral("稍后失败。"));
  EXPECT_EQ(dispatched(registry, "ok", Json{{"n", 2.0}}).status, ToolExecutionStatus::success);

  AgentCancellationController controller;
  // Cancelled before the dispatch, so the registry must answer by itself; the unchanged call count
  // shows that the tool was not started.
  controller.cancel();
  ToolContext ctx;
  ctx.cancellationToken = controller.token();
  const int before = ok->calls;
  const ToolResult stopped = dispatched(registry, "ok", Json::object(), ctx);
  EXPECT_EQ(stopped.status, ToolExecutionStatus::cancelled);
  EXPECT_EQ(stopped.summary, QStringLiteral("用户已请求停止。"));
  EXPECT_EQ(ok->calls, before);
}

TEST(ToolRegistry, BuiltInsFollowTheFixedOrder) {
  const QStringList& names = ToolRegistry::builtInToolNames();
  // Adding or removing a built-in name changes this count, so it has to be updated together with
  // the list.
  EXPECT_EQ(names.size(), 123);
  EXPECT_EQ(names.first(), QStringLiteral("list_layers"));
  EXPECT_EQ(names.last(), QStringLiteral("clear_layer_label"));
  // The two are provided in reverse on purpose: the registry must follow the order of the name
  // list, not that of the provide calls. Names without a provider are left out, which is why two
  // tools come back and not 123.
  ToolRegistry::provideBuiltInTool("zoom_to", [] { return std::make_shared<FakeTool>("zoom_to"); });
  ToolRegistry::provideBuiltInTool("list_layers",
                                   [] { return std::make_shared<FakeTool>("list_layers"); });
  const ToolRegistry registry = buildDefaultToolRegistry();
  QStringList got;
  for (const auto& t : registry.tools()) got << t->name();
  EXPECT_EQ(got, (QStringList{"list_layers", "zoom_to"}));
}

// Adds nothing to the base class, because the test needs only an object whose address it can
// compare.
class Bridge : public AgentMapBridge {};

TEST(ToolContext, GatesAndTheModelSpec) {
  ToolContext ctx;
  try {
    ctx.requireBridge();
    // Reached only if the call above did not throw, which would otherwise pass unnoticed.
    ADD_FAILURE();
  } catch (const ToolStateError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("当前没有打开的地图，无法执行该操作。"));
  }
  Bridge bridge;
  // The context holds a plain pointer to a local object, so the bridge has to outlive its use
  // there.
  ctx.bridge = &bridge;
  EXPECT_EQ(&ctx.requireBridge(), &bridge);

  // The permission hook answers through a future. A refusal becomes a reason to show the user, and
  // a grant becomes nullopt.
  ctx.requireExportPermission = [] { return QtFuture::makeReadyFuture(false); };
  QFuture<std::optional<QString>> denied = ctx.exportDeniedReason();
  ASSERT_TRUE(QTest::qWaitFor([&] { return denied.isFinished(); }, test::kHangGuardMs));
  EXPECT_EQ(denied.result(), std::optional<QString>(QStringLiteral("登录后可导出文件。")));
  ctx.requireExportPermission = [] { return QtFuture::makeReadyFuture(true); };
  QFuture<std::optional<QString>> allowed = ctx.exportDeniedReason();
  ASSERT_TRUE(QTest::qWaitFor([&] { return allowed.isFinished(); }, test::kHangGuardMs));
  EXPECT_EQ(allowed.result(), std::nullopt);

  const QString outside = QStringLiteral("/nowhere-granted/x.shp");
  try {
    ctx.requirePathPermission(outside, PathPermission::readFile);
    ADD_FAILURE();
  } catch (const ToolStateError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("路径尚未获得所需授权：") + outside);
  }

  QStringList lines;
  AgentCancellationController controller;
  ctx.onProgress = [&](const QString& l) { lines << l; };
  ctx.cancellationToken = controller.token();
  ctx.progress("一");
  // Progress lines sent after the cancellation are dropped, so "二" never reaches the list.
  controller.cancel();
  ctx.progress("二");
  EXPECT_EQ(lines, QStringList{"一"});

  const FakeTool tool("list_layers");
  EXPECT_EQ(QString::fromStdString(tool.toSpec().toJson().dump()),
            QStringLiteral("{\"type\":\"function\",\"function\":{\"name\":\"list_layers\","
                           "\"description\":\"测试工具\",\"parameters\":{\"type\":\"object\","
                           "\"properties\":{\"n\":{\"type\":\"integer\"}}}}}"));
  // FakeTool does not override preflight(), so this is the base class's answer: it reads data and
  // asks for no approval. The token in the context is already cancelled here and does not change
  // that.
  QFuture<ToolPreflight> pf = tool.preflight(Json{{"n", 1}}, ctx);
  EXPECT_EQ(pf.result().summary, QStringLiteral("将读取数据。"));
  EXPECT_FALSE(pf.result().requiresApproval);
}

TEST(ToolContext, CodebooksMergeIntoTheSession) {
  auto session = std::make_shared<AgentSessionState>("c1");
  ToolContext ctx;
  ctx.session = session;
  ctx.mergeCodebook(ProjectCodebook({{"DI_LEI", {{"011", "水田"}}}}, {}));
  // Field names are matched without regard to case or surrounding spaces, and the first spelling
  // is kept. For code "011" the newer label replaces the old one, and "012" is added, which makes
  // two entries in one field.
  ctx.mergeCodebook(ProjectCodebook({{" di_lei ", {{"011", "旱地"}, {"012", "林地"}}}}, {}));
  ASSERT_EQ(session->codebook().fields().size(), 1);
  EXPECT_EQ(session->codebook().fields()[0].first, QStringLiteral("DI_LEI"));
  EXPECT_EQ(session->codebook().entryCount(), 2);
  EXPECT_EQ(session->codebook().fields()[0].second[0].second, QStringLiteral("旱地"));
}

}  // namespace
