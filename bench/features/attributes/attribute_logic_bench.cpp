// Attribute filter previews, value options, table rows and expression evaluation over one
// synthetic layer; every one of them should grow linearly with the feature count.
#include <benchmark/benchmark.h>

#include "features/attributes/attribute_table_state.h"
#include "features/attributes/field_expression.h"
#include "features/attributes/layer_filter.h"

namespace terrakit {
namespace {

// Rows depend only on their index, so repeated runs measure the same data. 面积 is text with two
// decimals, 地类 cycles through 37 values and 名称 differs in each row: index 40 gives 14.80, 类3 and
// 小班40.
LayerFilterRows makeRows(int n) {
  LayerFilterRows rows;
  rows.reserve(n);
  for (int i = 0; i < n; ++i) {
    rows << AttrMap{{QStringLiteral("面积"), QString::number(i * 0.37, 'f', 2)},
                    {QStringLiteral("地类"), QStringLiteral("类%1").arg(i % 37)},
                    {QStringLiteral("名称"), QStringLiteral("小班%1").arg(i)}};
  }
  return rows;
}

void BM_FilterPreview(benchmark::State& state) {
  const LayerFilterRows rows = makeRows(int(state.range(0)));
  // Read as numbers, 100 to 900 covers indexes 271 (100.27) to 2432 (899.84), whatever the layer
  // size. 类3 recurs every 37 rows.
  const QList<LayerFilterCondition> conds{
      {QStringLiteral("面积"), LayerFilterOp::between, QStringLiteral("100"),
       QStringLiteral("900")},
      {QStringLiteral("地类"), LayerFilterOp::equals, QStringLiteral("类3"), QString()},
      {QStringLiteral("名称"), LayerFilterOp::contains, QStringLiteral("99"), QString()}};
  for (auto _ : state) {
    // With or_, a row outside the range can still match by class or name, so failing the first
    // condition doesn't settle it.
    auto p = previewLayerFilterGroup(rows, conds, std::nullopt, LayerFilterLogic::or_,
                                     LayerFilterMode::replace);
    benchmark::DoNotOptimize(p.mask.data());
  }
  // Counting rows rather than calls gives a rate in rows per second, which stays roughly level
  // between the two sizes if the cost is linear.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FilterPreview)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_FieldKind(benchmark::State& state) {
  const LayerFilterRows rows = makeRows(int(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(inferLayerFilterFieldKind(rows, QStringLiteral("名称")));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FieldKind)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ValueOptions(benchmark::State& state) {
  const LayerFilterRows rows = makeRows(int(state.range(0)));
  for (auto _ : state) {
    // 名称 has as many distinct values as there are rows, whereas 地类 would never yield more than 37.
    auto opts = collectLayerFilterValueOptions(rows, QStringLiteral("名称"));
    benchmark::DoNotOptimize(opts.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ValueOptions)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_TableSearch(benchmark::State& state) {
  const LayerFilterRows rows = makeRows(int(state.range(0)));
  const QStringList fields{QStringLiteral("面积"), QStringLiteral("地类"), QStringLiteral("名称")};
  // Hands out pointers into rows instead of copies, so rows must outlive the lookup and stay
  // unmodified.
  const auto lookup = [&](int i) { return &rows[i]; };
  for (auto _ : state) {
    // 班12 occurs only in names whose number starts with 12: 12, 120 to 129 and 1200 to 1299 make
    // 111 of 10000 rows.
    auto t = buildAttributeTableRows(lookup, int(rows.size()), fields, std::nullopt,
                                     QStringLiteral("班12"));
    benchmark::DoNotOptimize(t.visibleRows->data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TableSearch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ExpressionEval(benchmark::State& state) {
  const LayerFilterRows attrs = makeRows(int(state.range(0)));
  std::vector<ExpressionRow> rows;
  rows.reserve(attrs.size());
  for (const AttrMap& a : attrs) {
    ExpressionRow r;
    for (auto it = a.begin(); it != a.end(); ++it) r.insert(it.key(), it.value());
    // A real number, unlike the attributes copied from makeRows, which are strings.
    r.insert(QStringLiteral("area"), 1234.5);
    rows.push_back(std::move(r));
  }
  // Parsed once outside the loop, so the timing covers evaluation and conversion to text. For 面积
  // 37.00 the sum is 74 + 1.85175, rounded to 75.85.
  const auto e = FieldExpression::parse(
      QStringLiteral("round([面积] * 2 + $area / 666.6666666667, 2) || '亩'"));
  for (auto _ : state) {
    for (const ExpressionRow& r : rows) benchmark::DoNotOptimize(_stringify(e.eval(r)));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExpressionEval)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace terrakit

BENCHMARK_MAIN();
