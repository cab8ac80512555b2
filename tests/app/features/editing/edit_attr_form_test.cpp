// The edit session's attribute form on its own: its key, place and height, what it sends, the
// rows it keeps, and a form being replaced that sends nothing more.
#include "screen/editing/edit_attr_form.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QtTest/QTest>

#include <memory>
#include <utility>

namespace terrakit {
namespace {

TEST(EditAttrFormPlacement, KeyPlaceAndHeight) {
  EXPECT_EQ(editAttrFormKey(3, 0), QStringLiteral("editattr_3_0"));
  EXPECT_EQ(editAttrFormKey(12, 5), QStringLiteral("editattr_12_5"));
  struct Case {
    std::optional<QPointF> stored;
    QSizeF view;
    QPointF shown;
  };
  const Case cases[] = {
      {std::nullopt, {1000, 700}, {696, 96}},  // 288 wide, 16 from the right edge
      {std::nullopt, {100, 700}, {0, 96}},     // too narrow: the left edge
      {QPointF(900, -30), {1000, 700}, {880, 0}}, {QPointF(-5, 690), {1000, 700}, {0, 620}},
      {QPointF(40, 40), {50, 50}, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(editAttrPanelPos(c.stored, c.view), c.shown);
  EXPECT_EQ(editAttrFormMaxHeight(200), 160);
  EXPECT_EQ(editAttrFormMaxHeight(700), 350);
  EXPECT_EQ(editAttrFormMaxHeight(1200), 420);
}

class EditAttrFormTest : public ::testing::Test {
protected:
  std::unique_ptr<EditAttrForm> make(const QStringList& fields, const AttrMap& feature,
                                     bool accept = true) {
    return std::make_unique<EditAttrForm>(QStringLiteral("editattr_0_0"), fields, feature,
                                          [this, accept](const QString& f, const QString& v) {
                                            sent << std::make_pair(f, v);
                                            return accept;
                                          });
  }
  QList<std::pair<QString, QString>> sent;
};

TEST_F(EditAttrFormTest, SendsOnlyChangesAndKeepsItsInputsAcrossFeatureUpdates) {
  const auto owned = make({QStringLiteral("a"), QStringLiteral("b")},
                          {{QStringLiteral("a"), QStringLiteral("1")}});
  EditAttrForm& form = *owned;
  EXPECT_EQ(form.input(QStringLiteral("a"))->text(), QStringLiteral("1"));
  EXPECT_EQ(form.input(QStringLiteral("b"))->text(), QString());
  EXPECT_TRUE(form.emptyNote()->isHidden());

  form._commit(QStringLiteral("a"));   // unchanged
  form._commit(QStringLiteral("b"));   // still empty, field missing
  form._commit(QStringLiteral("zz"));  // no such row: empty, missing
  EXPECT_TRUE(sent.isEmpty());
  form.input(QStringLiteral("b"))->setText(QStringLiteral(" 2 "));
  form._commit(QStringLiteral("b"));
  form._commit(QStringLiteral("b"));  // already sent
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0], std::make_pair(QStringLiteral("b"), QStringLiteral(" 2 ")));

  // The feature changes and a field appears: typed text stays, the new row comes last.
  form.input(QStringLiteral("a"))->setText(QStringLiteral("typed"));
  form.setFeature({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                  AttrMap{{QStringLiteral("a"), QStringLiteral("9")},
                          {QStringLiteral("c"), QStringLiteral("3")}});
  EXPECT_EQ(form.shownFields(),
            (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
  EXPECT_EQ(form.input(QStringLiteral("a"))->text(), QStringLiteral("typed"));
  EXPECT_EQ(form.input(QStringLiteral("c"))->text(), QStringLiteral("3"));
  EXPECT_EQ(form.nameLabel(QStringLiteral("c"))->toolTip(), QStringLiteral("c"));

  // Replaced: nothing more is sent, whatever the inputs hold.
  form.retire();
  form._commit(QStringLiteral("a"));
  form.newNameInput()->setText(QStringLiteral("d"));
  form._addField();
  EXPECT_EQ(sent.size(), 1);
}

TEST_F(EditAttrFormTest, ARefusedAddKeepsWhatWasTyped) {
  const auto owned = make({}, {}, false);
  EditAttrForm& form = *owned;
  EXPECT_FALSE(form.emptyNote()->isHidden());
  form.newNameInput()->setText(QStringLiteral(" 名 "));
  form.newValueInput()->setText(QStringLiteral("v"));
  form._addField();
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0], std::make_pair(QStringLiteral("名"), QStringLiteral("v")));
  EXPECT_TRUE(form.shownFields().isEmpty());
  EXPECT_EQ(form.newNameInput()->text(), QStringLiteral(" 名 "));
  EXPECT_EQ(form.newValueInput()->text(), QStringLiteral("v"));
}

}  // namespace
}  // namespace terrakit
