/*
 * Builds the map settings page and keeps it in step with the map preferences. Controls never hold
 * the truth: a click or edit writes to the preferences, whose notifiers call one of four sync
 * methods that set the affected controls again. Choices and thresholds come from tables, and rows
 * are matched to table entries by index when syncing. The coordinate system picker is the one
 * asynchronous path; it writes its result only when something was picked and the page still
 * exists.
 */
#include "features/settings/settings_map_tab.h"

#include "features/layers/map_crs.h"
#include "features/layers/map_crs_picker.h"
#include "features/map/map_stats.h"
#include "features/settings/settings_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace terrakit {

namespace {

// The texts are UTF-8 bytes and must go through QString::fromUtf8 when shown.
struct ModeChoice {
  const char* title;
  const char* description;
  NewLayerCrsMode mode;
};

// _modeRows is filled in this order and syncCrsMode() compares row i with entry i, so entries can
// be added or moved here without touching the loops.
const ModeChoice kModes[] = {
    {"跟随当前图层", "单选或多选坐标系一致时继承；无法继承时使用 CGCS2000 自动分带。",
     NewLayerCrsMode::followCurrent},
    {"CGCS2000 自动分带", "按地图中心经度选择 3°带高斯投影，适合国内林业/国土作业。",
     NewLayerCrsMode::cgcs2000Auto},
    {"WGS84 经纬度", "使用 EPSG:4326，经纬度图层默认显示椭球面积。", NewLayerCrsMode::wgs84},
    {"指定坐标系", "从常用坐标系列表搜索选择，避免手输 EPSG 出错。", NewLayerCrsMode::manualEpsg},
};

using PolicyField = int LargeFileOpenPolicy::*;
// A pointer to member names which number of the policy a field edits, so one loop can build all
// threshold fields and another can refresh them without a switch.
struct ThresholdChoice {
  const char* label;
  PolicyField field;
};

// syncPolicy() reads entry i for _thresholds[i]; the fields are created in this order.
const ThresholdChoice kThresholds[] = {
    {"桌面端 TIF/影像阈值", &LargeFileOpenPolicy::desktopRasterThresholdMb},
    {"桌面端 SHP 阈值", &LargeFileOpenPolicy::desktopShapefileThresholdMb},
    {"安卓端 TIF/影像阈值", &LargeFileOpenPolicy::androidRasterThresholdMb},
    {"安卓端 SHP 阈值", &LargeFileOpenPolicy::androidShapefileThresholdMb},
};

}  // namespace

// ---- Threshold field -----------------------------------------------------------------------

LargeFileThresholdField::LargeFileThresholdField(const QString& label, int valueMb,
                                                 std::function<void(int)> onChanged,
                                                 QWidget* parent)
    : QWidget(parent), _label(label), _onChanged(std::move(onChanged)) {
  // The label is part of the object name, so rewording it also changes the name by which the
  // widget can be found.
  setObjectName(QStringLiteral("large-file-threshold-") + label);
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(0, 0, 0, 4);
  line->setSpacing(8);
  line->addWidget(new QLabel(label, this), 1);
  _field = new QLineEdit(QString::number(valueMb), this);
  _field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  _field->setInputMethodHints(Qt::ImhDigitsOnly);
  // Digits only: anything else is refused while typing.
  _field->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), _field));
  _field->setFixedWidth(settingsNumericFieldWidth(parent ? parent : this));
  line->addWidget(_field);
  line->addWidget(new QLabel(QStringLiteral("MB"), this));
  // textEdited fires for typing but not for setText(), so refreshing the field does not write
  // back. Empty text and "0" are not reported, which leaves the last valid threshold stored while
  // the user retypes. "3000000000" is capped to 2147483647, and a number too long for 64 bits
  // fails to parse and is ignored.
  connect(_field, &QLineEdit::textEdited, this, [this](const QString& text) {
    bool ok = false;
    const qlonglong n = text.trimmed().toLongLong(&ok);
    if (ok && n > 0 && _onChanged)
      _onChanged(int(std::min<qlonglong>(n, std::numeric_limits<int>::max())));
  });
}

// Rewriting equal text would move the cursor to the end in the middle of typing. After an edit to
// "120" the value comes back as 120 and the field is left alone; "0120" differs from "120" and
// would be replaced.
void LargeFileThresholdField::setValueMb(int valueMb) {
  const QString text = QString::number(valueMb);
  if (_field->text() != text) _field->setText(text);
}

// ---- Tab -----------------------------------------------------------------------------------

SettingsMapTab::SettingsMapTab(MapPreferences& prefs, QWidget* parent)
    : QWidget(parent), _prefs(prefs) {
  setObjectName(QStringLiteral("settingsMapTab"));
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(parent ? parent : this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);

  // 1. Coordinate system of new layers.
  auto* crs = new SettingsGroup(
      SettingsIcons::target(), QStringLiteral("新建图层默认坐标系"),
      QStringLiteral("决定左侧栏新建空图层时使用的源坐标系与默认面积口径。"), this);
  for (const ModeChoice& c : kModes) {
    // Copied so that the handler keeps its own value after the loop variable is gone.
    const NewLayerCrsMode mode = c.mode;
    auto* row = new SettingsRadioRow(
        QString::fromUtf8(c.title), QString::fromUtf8(c.description),
        [this, mode] { _prefs.setNewLayerCrsMode(mode); }, nullptr, crs);
    _modeRows << row;
    crs->content()->addWidget(row);
  }
  // Belongs to the manual mode only; syncCrsMode() shows and hides it as a whole.
  _manualRow = new QWidget(crs);
  _manualRow->setObjectName(QStringLiteral("manualCrsRow"));
  auto* manualLine = new QHBoxLayout(_manualRow);
  manualLine->setContentsMargins(0, 4, 0, 0);
  _manualLabel = new SettingsElidedLabel(_manualRow);
  _manualLabel->setObjectName(QStringLiteral("manualCrsLabel"));
  setSettingsColor(_manualLabel, SettingsColor::textMuted);
  // Ignoring the width hint stops a long coordinate system name from widening the page; the label
  // takes whatever space the button leaves.
  _manualLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  manualLine->addWidget(_manualLabel, 1);
  _pickCrs = new QPushButton(appQIcon(SettingsIcons::search(), 16, theme.textSecondary),
                             QStringLiteral("选择坐标系"), _manualRow);
  connect(_pickCrs, &QPushButton::clicked, this, &SettingsMapTab::pickNewLayerCrs);
  manualLine->addWidget(_pickCrs);
  crs->content()->addWidget(_manualRow);
  col->addWidget(crs);

  // 2. Large files.
  auto* large = new SettingsGroup(
      SettingsIcons::warning(), QStringLiteral("大文件加载"),
      QStringLiteral("加载较大的影像或 SHP 前先确认，避免误触后长时间等待。"), this);
  _confirmRow = new SettingsSwitchRow(
      QStringLiteral("大文件加载前确认"),
      QStringLiteral("开启后，命中阈值的 TIF/SHP 会先询问是否继续加载。"),
      [this](bool on) {
        // Starts from the policy stored at the moment of the click, so threshold edits made since
        // the page was built are part of it.
        _prefs.setLargeFileOpenPolicy(_prefs.largeFileOpenPolicy().value().copyWith(on));
      },
      large);
  large->content()->addWidget(_confirmRow);
  for (const ThresholdChoice& c : kThresholds) {
    const PolicyField field = c.field;
    auto* f = new LargeFileThresholdField(
        QString::fromUtf8(c.label), _prefs.largeFileOpenPolicy().value().*field,
        [this, field](int mb) {
          // Reads the whole policy afresh, changes one number and writes the whole back. A copy
          // taken when the page was built would undo later edits to the other fields.
          LargeFileOpenPolicy policy = _prefs.largeFileOpenPolicy().value();
          policy.*field = mb;
          _prefs.setLargeFileOpenPolicy(policy);
        },
        large);
    _thresholds << f;
    large->content()->addWidget(f);
  }
  auto* resetLine = new QHBoxLayout;
  resetLine->addStretch(1);
  _resetPolicy = new QPushButton(appQIcon(AppIcons::refresh(), 16, theme.primary),
                                 QStringLiteral("恢复默认"), large);
  _resetPolicy->setFlat(true);
  // Only the preference is reset; the switch and the four fields follow through its notifier and
  // syncPolicy().
  connect(_resetPolicy, &QPushButton::clicked, this,
          [this] { _prefs.setLargeFileOpenPolicy(LargeFileOpenPolicy::kDefault); });
  resetLine->addWidget(_resetPolicy);
  large->content()->addLayout(resetLine);
  col->addWidget(large);

  // 3. Rotation.
  auto* rotation = new SettingsGroup(SettingsIcons::compass(), QStringLiteral("旋转控制"),
                                     QStringLiteral("控制地图视图是否默认保持正北操作。"), this);
  _rotationRow = new SettingsSwitchRow(
      QStringLiteral("默认锁定地图旋转"),
      QStringLiteral("开启后鼠标和触摸旋转会被拦截，可在罗盘菜单切换。"),
      [this](bool on) { _prefs.setMapRotationLockedDefault(on); }, rotation);
  rotation->content()->addWidget(_rotationRow);
  col->addWidget(rotation);

  // 4. Centre crosshair.
  auto* cross =
      new SettingsGroup(SettingsIcons::target(), QStringLiteral("中心十字星"),
                        QStringLiteral("在地图视口正中叠加十字标记，便于对准与采点。"), this);
  _crosshairRow = new SettingsSwitchRow(
      QStringLiteral("显示中心十字星"),
      QStringLiteral("开启后地图中央始终显示十字标记，不参与截图与出图。"),
      [this](bool on) { _prefs.setMapCenterCrosshairEnabled(on); }, cross);
  cross->content()->addWidget(_crosshairRow);
  // The value strings are what gets stored, and syncCrosshair() compares with the same words and
  // expects green in row 0 and red in row 1. Change both places together.
  const struct {
    const char* title;
    const char* description;
    const char* value;
  } colors[] = {{"绿色", "适合影像等深色底图。", "green"}, {"红色", "适合浅色底图。", "red"}};
  for (const auto& c : colors) {
    const QString value = QString::fromUtf8(c.value);
    auto* row = new SettingsRadioRow(
        QString::fromUtf8(c.title), QString::fromUtf8(c.description),
        [this, value] { _prefs.setMapCenterCrosshairColor(value); }, nullptr, cross);
    _colorRows << row;
    cross->content()->addWidget(row);
  }
  col->addWidget(cross);
  col->addStretch(1);

  // Mode and EPSG code share one handler because the manual row depends on both: the mode decides
  // whether it is visible, the code what it says.
  connect(&_prefs.newLayerCrsMode(), &NotifierBase::changed, this, &SettingsMapTab::syncCrsMode);
  connect(&_prefs.newLayerManualEpsg(), &NotifierBase::changed, this, &SettingsMapTab::syncCrsMode);
  connect(&_prefs.largeFileOpenPolicy(), &NotifierBase::changed, this, &SettingsMapTab::syncPolicy);
  connect(&_prefs.mapRotationLockedDefault(), &NotifierBase::changed, this,
          &SettingsMapTab::syncRotation);
  connect(&_prefs.mapCenterCrosshairEnabled(), &NotifierBase::changed, this,
          &SettingsMapTab::syncCrosshair);
  connect(&_prefs.mapCenterCrosshairColor(), &NotifierBase::changed, this,
          &SettingsMapTab::syncCrosshair);
  // The notifiers report changes only, so the first state has to be filled in by hand, after all
  // rows exist.
  syncCrsMode();
  syncPolicy();
  syncRotation();
  syncCrosshair();
}

void SettingsMapTab::syncCrsMode() {
  const NewLayerCrsMode mode = _prefs.newLayerCrsMode().value();
  for (int i = 0; i < _modeRows.size(); ++i) _modeRows[i]->setSelected(kModes[i].mode == mode);
  const bool manual = mode == NewLayerCrsMode::manualEpsg;
  _manualRow->setVisible(manual);
  // Updated even while the row is hidden, so the name is already right when the manual mode is
  // chosen.
  const QString label = crsSpecForEpsg(_prefs.newLayerManualEpsg().value()).label;
  // The label may cut the name short, so the tooltip carries it in full.
  _manualLabel->setToolTip(label);
  _manualLabel->setText(label);
}

void SettingsMapTab::syncPolicy() {
  const LargeFileOpenPolicy policy = _prefs.largeFileOpenPolicy().value();
  _confirmRow->setOn(policy.confirmBeforeOpen);
  for (int i = 0; i < _thresholds.size(); ++i)
    _thresholds[i]->setValueMb(policy.*(kThresholds[i].field));
}

void SettingsMapTab::syncRotation() {
  _rotationRow->setOn(_prefs.mapRotationLockedDefault().value());
}

// A stored colour other than the two known words leaves both rows unselected. The rows are hidden
// while the crosshair is off, yet their selection is still kept current.
void SettingsMapTab::syncCrosshair() {
  const bool on = _prefs.mapCenterCrosshairEnabled().value();
  _crosshairRow->setOn(on);
  const QString color = _prefs.mapCenterCrosshairColor().value();
  _colorRows[0]->setSelected(color == QStringLiteral("green"));
  _colorRows[1]->setSelected(color == QStringLiteral("red"));
  for (auto* row : _colorRows) row->setVisible(on);
}

// Opens the picker on the current manual code and returns at once; the choice is handled when the
// picker's future finishes. The guarded pointer covers a page destroyed in the meantime.
void SettingsMapTab::pickNewLayerCrs() {
  QPointer<SettingsMapTab> self(this);
  whenFinished(showCrsPickerDialog(this, {.currentCode = _prefs.newLayerManualEpsg().value(),
                                          .title = QStringLiteral("选择默认坐标系"),
                                          .centerLng = 102}),
               this, [self](const QFuture<std::optional<LayerCrsSpec>>& f) {
                 // Folds two cases into one empty value: a future that gave no result and a picker
                 // closed without a choice. Either way the preferences stay as they were.
                 const auto picked = resultOf(f).value_or(std::nullopt);
                 if (!self || !picked) return;
                 // The code is stored before the mode, so whoever reacts to the switch to manual
                 // already reads the newly picked system and not the previous one.
                 self->_prefs.setNewLayerManualEpsg(picked->epsg);
                 self->_prefs.setNewLayerCrsMode(NewLayerCrsMode::manualEpsg);
               });
}

}  // namespace terrakit
