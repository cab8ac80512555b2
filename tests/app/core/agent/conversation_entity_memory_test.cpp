#include "core/agent/conversation_entity_memory.h"

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

QStringList idsOf(const ConversationEntityMemory& memory) {
  QStringList ids;
  for (const auto& e : memory.candidates()) ids << e.id;
  return ids;
}

QString resolvedId(const ConversationEntityMemory& memory, const QString& text) {
  const auto e = memory.resolve(text);
  return e ? e->id : QStringLiteral("<none>");
}

}  // namespace

TEST(ConversationEntityMemory, KeepsTheLastFourAndMovesARememberedLayerToTheNewestPlace) {
  ConversationEntityMemory memory;
  EXPECT_TRUE(memory.candidates().isEmpty());
  EXPECT_FALSE(memory.resolve(QStringLiteral("它")).has_value());
  for (const char* id : {"a", "b", "c", "d", "e"}) memory.remember(id, QString(id) + "层");
  EXPECT_EQ(idsOf(memory), QStringList({"b", "c", "d", "e"}));

  // c is already held, so nothing drops out: b c d e becomes b d e c.
  memory.remember("c", "新名字");
  EXPECT_EQ(idsOf(memory), QStringList({"b", "d", "e", "c"}));
  EXPECT_EQ(memory.candidates().last().name, "新名字");
}

TEST(ConversationEntityMemory, ResolvesPronounsNamesAndTheOnlyLayer) {
  ConversationEntityMemory two;
  two.remember("1", "小班");
  two.remember("2", "Roads");
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"它", "2"},          {"把这个放大", "2"}, {"该图层", "2"},        {"", "2"},     {"  ", "2"},
      {"道路面", "<none>"}, {"显示小班", "1"},   {"zoom to ROADS", "2"}, {"  1 ", "1"},
  };
  // With two layers held, a pronoun or blank text means the newest, "2"; a name inside the text,
  // whatever its letter case, or a bare id picks its own layer.
  for (const auto& c : cases)
    EXPECT_EQ(resolvedId(two, QString::fromUtf8(c.text)), c.want) << c.text;

  // A lone layer answers even a phrase that names something else.
  ConversationEntityMemory one;
  one.remember("7", "河流");
  EXPECT_EQ(resolvedId(one, QStringLiteral("道路面")), "7");
}

TEST(ConversationEntityMemory, CorrectionLeavesOnlyTheCorrectedLayer) {
  ConversationEntityMemory memory;
  memory.remember("1", "小班");
  memory.remember("2", "道路");
  memory.correct("3", "河流");
  ASSERT_EQ(memory.candidates().size(), 1);
  EXPECT_EQ(memory.candidates().first(), (ConversationEntity{"3", "河流"}));
  EXPECT_EQ(resolvedId(memory, QStringLiteral("道路")), "3");  // the only one left
}
