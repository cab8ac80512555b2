// The edit toolbar's descriptors, assist menu model and change signature, without widgets.
#include <gtest/gtest.h>

#include "features/editing/edit_toolbar_layout.h"
#include "features/editing/precise_sketch.h"
#include "screen/editing/map_edit_part.h"

namespace terrakit {
namespace {

// sketchMode and minSketchPoints are derived from the mode, so a test cannot pair a mode with
// values that do not belong to it. The remaining inputs keep their defaults, which several tests
// below rely on.
EditToolbarInputs inputs(const QString& geometryType, EditMode mode, int sketchPoints = 0) {
  EditToolbarInputs in;
  in.layerId = QStringLiteral("L1");
  in.layerName = QStringLiteral("地块");
  in.geometryType = geometryType;
  in.mode = mode;
  in.sketchMode = MapEditPart::_isSketchMode(mode);
  in.minSketchPoints = editModeMinSketchPoints(mode);
  in.sketchPointCount = sketchPoints;
  return in;
}

QStringList tooltips(const QList<EditToolDescriptor>& ds) {
  QStringList out;
  for (const EditToolDescriptor& d : ds) out << d.tooltip;
  return out;
}

// The result points into the list passed in. With a temporary list it is valid just to the end of
// the full expression, which is why the tests read a member at once or copy the descriptor.
const EditToolDescriptor* find(const QList<EditToolDescriptor>& ds, const QString& tooltip) {
  for (const EditToolDescriptor& d : ds)
    if (d.tooltip == tooltip) return &d;
  return nullptr;
}

QStringList modeButtons(const QString& geometryType) {
  QStringList out;
  // Keeps the buttons that switch mode and leaves out the commands, so the lists below show just
  // what depends on the kind of layer.
  for (const EditToolDescriptor& d : editToolbarDescriptors(inputs(geometryType, EditMode::select)))
    if (d.command == EditToolCommand::setMode) out << d.tooltip;
  return out;
}

TEST(EditToolbarLayout, ModeButtonsFollowTheLayerKind) {
  const QString sel = QStringLiteral("选择（只选不改）");
  const QString vtx = QStringLiteral("顶点编辑");
  const QString mov = QStringLiteral("移动要素");
  EXPECT_EQ(modeButtons("Point"), (QStringList{sel, "绘制点", vtx, mov}));
  EXPECT_EQ(modeButtons("MultiLineString"), (QStringList{sel, "绘制线", vtx, mov}));
  EXPECT_EQ(modeButtons("MultiPolygon"), (QStringList{sel, "绘制面", "绘制线", vtx, mov}));
  // The polygon layer's second 绘制线 draws the buffer line.
  const auto ds = editToolbarDescriptors(inputs("Polygon", EditMode::bufferDrawLine));
  // In a polygon row, index 0 is select, 1 draws a polygon and 2 is the line button. Here it must
  // stand for bufferDrawLine and not createLine, or it would not light up in this mode.
  EXPECT_EQ(ds[2].mode, EditMode::bufferDrawLine);
  EXPECT_TRUE(ds[2].active);
  EXPECT_FALSE(ds[1].active);

  // The whole polygon row in select mode, separators after paste, help and redo.
  QStringList keys;
  // Writes "|" after each descriptor that asks for a separator, so a single comparison checks the
  // order of the controls and the grouping.
  for (const EditToolDescriptor& d : editToolbarDescriptors(inputs("Polygon", EditMode::select))) {
    keys << d.tooltip;
    if (d.separatorAfter) keys << "|";
  }
  EXPECT_EQ(keys, (QStringList{sel, "绘制面", "绘制线", vtx, mov, "删除选中要素或顶点",
                               "编辑选中要素属性", "复制参考图层选中要素", "粘贴要素", "|",
                               "辅助设置（捕捉/拓扑/追踪/多选/度量）", "编辑帮助", "|", "编辑历史",
                               "撤销", "重做", "|", "应用到当前图层（未写入源文件）", "放弃编辑"}));
}

TEST(EditToolbarLayout, SketchControlsOnlyInSketchModes) {
  const QList<EditMode> sketch{
      EditMode::createLine,     EditMode::createPolygon, EditMode::reshapeBoundary,
      EditMode::bufferDrawLine, EditMode::cutHole,       EditMode::cutShrink,
      EditMode::cutClip,        EditMode::cutLayerClip,  EditMode::cutExpand,
      EditMode::cutSplitPoly,   EditMode::cutSplitLine};
  const QList<EditMode> other{EditMode::select,      EditMode::move,      EditMode::vertex,
                              EditMode::createPoint, EditMode::fillHoles, EditMode::bufferAssist,
                              EditMode::none};
  for (EditMode m : sketch) {
    // The layer is a polygon one throughout, even for createLine, because the sketch controls
    // depend on the mode and not on the layer's geometry type.
    const QStringList t = tooltips(editToolbarDescriptors(inputs("Polygon", m)));
    EXPECT_TRUE(t.contains("定长定角") && t.contains("撤销上一个点") &&
                t.contains("完成（右键 / 长按亦可）"))
        << editModeName(m).toStdString();
  }
  for (EditMode m : other) {
    const QStringList t = tooltips(editToolbarDescriptors(inputs("Polygon", m)));
    // Joined with "or", so a single control of the three showing up in one of these modes is
    // enough to fail.
    EXPECT_FALSE(t.contains("定长定角") || t.contains("撤销上一个点") ||
                 t.contains("完成（右键 / 长按亦可）"))
        << editModeName(m).toStdString();
  }
}

TEST(EditToolbarLayout, FinishNeedsTheModesPointsAndUndoTakesSketchPoints) {
  struct Case {
    QString type;
    EditMode mode;
    int points;
    bool finish, undoPoint, precise;
  };
  // The last three columns say whether finish, undo point and precise input are enabled. One point
  // is enough for the latter two, but finishing needs three for an area and two for a line.
  // cutSplitLine shows that the minimum comes from the mode: two points do on a polygon layer,
  // while cutHole with two may not finish.
  const Case cases[] = {
      {"Polygon", EditMode::createPolygon, 0, false, false, false},
      {"Polygon", EditMode::createPolygon, 2, false, true, true},
      {"Polygon", EditMode::createPolygon, 3, true, true, true},
      {"LineString", EditMode::createLine, 2, true, true, true},
      {"Polygon", EditMode::cutSplitLine, 2, true, true, true},
      {"Polygon", EditMode::cutHole, 2, false, true, true},
  };
  for (const Case& c : cases) {
    const auto ds = editToolbarDescriptors(inputs(c.type, c.mode, c.points));
    const std::string what = editModeName(c.mode).toStdString() + " " + std::to_string(c.points);
    EXPECT_EQ(find(ds, "完成（右键 / 长按亦可）")->enabled, c.finish) << what;
    EXPECT_EQ(find(ds, "撤销上一个点")->enabled, c.undoPoint) << what;
    EXPECT_EQ(find(ds, "定长定角")->enabled, c.precise) << what;
    // With no commands, 撤销 takes the last sketch point.
    EXPECT_EQ(find(ds, "撤销")->enabled, c.points > 0) << what;
  }
  EditToolbarInputs in = inputs("Polygon", EditMode::select);
  EXPECT_FALSE(find(editToolbarDescriptors(in), "撤销")->enabled);
  // There are no sketch points here, so the undo button now depends on the command count alone.
  // Redo has its own count and stays disabled.
  in.undoCount = 1;
  EXPECT_TRUE(find(editToolbarDescriptors(in), "撤销")->enabled);
  EXPECT_TRUE(find(editToolbarDescriptors(in), "编辑历史")->enabled);
  EXPECT_FALSE(find(editToolbarDescriptors(in), "重做")->enabled);
}

TEST(EditToolbarLayout, BusyLeavesOnlyAttributesAssistHelpAndHistory) {
  // Round 0 sets geometryOpRunning and round 1 topologyRunning, so each flag is shown to lock the
  // toolbar by itself.
  for (int which = 0; which < 2; ++which) {
    EditToolbarInputs in = inputs("Polygon", EditMode::createPolygon, 3);
    // Selection, history, clipboard and three sketch points are all supplied, so nothing is
    // disabled for want of input. What is missing from the enabled list is therefore due to the
    // busy flag, as the idle check at the end confirms.
    in.primary = 0;
    in.selectedCount = 1;
    in.undoCount = 2;
    in.redoCount = 1;
    in.clipboardEmpty = false;
    (which == 0 ? in.geometryOpRunning : in.topologyRunning) = true;
    QStringList enabled;
    for (const EditToolDescriptor& d : editToolbarDescriptors(in))
      if (d.enabled) enabled << d.tooltip;
    EXPECT_EQ(enabled, (QStringList{"编辑选中要素属性", "辅助设置（捕捉/拓扑/追踪/多选/度量）",
                                    "编辑帮助", "编辑历史"}))
        << which;
  }
  // Idle, the same inputs enable everything.
  EditToolbarInputs in = inputs("Polygon", EditMode::createPolygon, 3);
  in.primary = 0;
  in.selectedCount = 1;
  in.undoCount = in.redoCount = 1;
  in.clipboardEmpty = false;
  for (const EditToolDescriptor& d : editToolbarDescriptors(in))
    EXPECT_TRUE(d.enabled) << d.tooltip.toStdString();
}

TEST(EditToolbarLayout, CopyAndPasteFollowSelectionAndClipboard) {
  EditToolbarInputs in = inputs("Polygon", EditMode::select);
  // Builds the row afresh from the current inputs on each call. The button's tooltip changes with
  // the selection, so the lookup has to follow selectedCount, and the descriptor is returned by
  // value because the list is a temporary.
  auto copy = [&] {
    return *find(editToolbarDescriptors(in),
                 in.selectedCount ? "复制选中要素" : "复制参考图层选中要素");
  };
  EXPECT_FALSE(copy().enabled);
  // With nothing selected in the edited layer, a selection in the reference layer is enough to
  // enable copying.
  in.referenceSelectionAvailable = true;
  EXPECT_TRUE(copy().enabled);
  in.referenceSelectionAvailable = false;
  // Raises the count without setting primary. That is enough for copying, but the attribute button
  // checked at the end still has no feature to open.
  in.selectedCount = 2;
  EXPECT_TRUE(copy().enabled);
  EXPECT_FALSE(find(editToolbarDescriptors(in), "粘贴要素")->enabled);
  in.clipboardEmpty = false;
  EXPECT_TRUE(find(editToolbarDescriptors(in), "粘贴要素")->enabled);
  // The attribute control needs a primary feature.
  EXPECT_FALSE(find(editToolbarDescriptors(in), "编辑选中要素属性")->enabled);
}

TEST(EditToolbarLayout, AssistMenuAndItsActiveState) {
  EditToolbarInputs in = inputs("Polygon", EditMode::vertex);
  EditAssistMenuModel m = editAssistMenuModel(in);
  ASSERT_EQ(m.switches.size(), 5);
  QStringList labels;
  // Folds label and state into one string, "+" for on and "-" for off, so one comparison covers
  // names, order and defaults.
  for (const auto& s : m.switches) labels << s.label + (s.on ? "+" : "-");
  // The inputs leave the switches alone, so this shows the defaults: snapping and topology on, the
  // rest off. The fourth label depends on the mode: vertices here, features in select mode below.
  EXPECT_EQ(labels, (QStringList{"捕捉吸附+", "拓扑联动+", "沿边追踪-", "多选顶点-", "度量标注-"}));
  EXPECT_EQ(m.toleranceText, "12px");
  EXPECT_EQ(m.sliderValue, 12);
  EXPECT_TRUE(m.sliderEnabled);

  in.mode = EditMode::select;
  in.snapEnabled = false;
  // Text and slider part ways here: the text rounds 45.4 to 45px, while the slider stops at its
  // upper end, 32. The setting itself may thus lie outside what the slider can show.
  in.snapTolerancePx = 45.4;
  m = editAssistMenuModel(in);
  EXPECT_EQ(m.switches[3].label, "多选要素");
  EXPECT_EQ(m.toleranceText, "45px");
  EXPECT_EQ(m.sliderValue, 32) << "clamped into the slider's range";
  EXPECT_FALSE(m.sliderEnabled);
  in.snapTolerancePx = 1;
  EXPECT_EQ(editAssistMenuModel(in).sliderValue, 4);
  // 10.5 lies between the steps 8 and 12 and goes to the nearer one, 12.
  in.snapTolerancePx = 10.5;
  EXPECT_EQ(editAssistMenuModel(in).sliderValue, 12) << "on a step of 4";

  // The assist control is active while any setting is on.
  const auto active = [&] {
    return find(editToolbarDescriptors(in), "辅助设置（捕捉/拓扑/追踪/多选/度量）")->active;
  };
  // Snapping was switched off above, so with topology linking off too no switch remains on. The
  // tolerance does not count as a setting that is on, and measure labels alone are enough to make
  // the control active again.
  in.topologyLinking = false;
  EXPECT_FALSE(active());
  in.measureLabels = true;
  EXPECT_TRUE(active());
}

TEST(EditToolbarLayout, SignatureCarriesEveryValueInOrder) {
  EditToolbarInputs in = inputs("Polygon", EditMode::vertex, 2);
  // Primary, ring and vertex get different values (4, 0 and 3), so swapping two of them in the
  // signature would show.
  in.primary = 4;
  in.selectedCount = 1;
  in.selectedRing = 0;
  in.selectedVertex = 3;
  in.selectedVertexCount = 1;
  in.undoCount = 3;
  // The text is compared whole, so adding, dropping or moving a field means updating both expected
  // strings. The tolerance is written with one decimal, 12.0.
  EXPECT_EQ(editToolbarPublishSig(in),
            "edit:L1:地块:vertex:false:4:1:0:3:1:3:true:false:2:false:true:12.0:true:false:false:"
            "false:true:false:false");
  // An absent value is written as "null" and keeps its place, so it differs from index 0 and does
  // not shift the fields after it.
  in.primary.reset();
  in.selectedRing.reset();
  in.selectedVertex.reset();
  in.snapTolerancePx = 8;
  in.clipboardEmpty = false;
  in.referenceSelectionAvailable = true;
  in.topologyRunning = true;
  // Against the first signature, the three indices become null, the tolerance becomes 8.0 and the
  // last three flags flip, one for each of the other inputs changed above.
  EXPECT_EQ(editToolbarPublishSig(in),
            "edit:L1:地块:vertex:false:null:1:null:null:1:3:true:false:2:false:true:8.0:true:"
            "false:false:false:false:true:true");
  EXPECT_EQ(editToolbarPublishSig(in), editToolbarPublishSig(in));
}

TEST(EditToolbarLayout, SelectionFillOnlyForSelectedPolygons) {
  // Both flags have to be true. The two mixed cases would catch a condition that accepts either
  // one.
  EXPECT_TRUE(shouldPaintEditSelectionFill(true, true));
  EXPECT_FALSE(shouldPaintEditSelectionFill(true, false));
  EXPECT_FALSE(shouldPaintEditSelectionFill(false, true));
  EXPECT_FALSE(shouldPaintEditSelectionFill(false, false));
}

}  // namespace
}  // namespace terrakit
