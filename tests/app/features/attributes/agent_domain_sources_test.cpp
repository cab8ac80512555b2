// The assistant's domain check reads the installed dictionary store.
#include "features/attributes/agent_domain_sources.h"

#include "core/agent/action_verifiers.h"
#include "features/attributes/forestry_dict_store.h"
#include "support/wait.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

// Checks that the domain sources ask whichever dictionary store is installed when they are called,
// not the one present when they were set up. OneTable plays that store: it ties the field LZ to
// the key lz and knows the single code 11. The test installs the sources first and the store
// second, so one and the same reference has to answer differently before and after.
class OneTable : public ForestryDictStore {
public:
  std::optional<DictMeta> resolve(const QString& field) override {
    if (field == "LZ") return DictMeta{QStringLiteral("lz")};
    return std::nullopt;
  }
  QFuture<std::optional<DictEntry>> lookupCode(const QString& key, const QString& code) override {
    if (key == "lz" && code == "11")
      return QtFuture::makeReadyFuture(std::optional<DictEntry>(DictEntry{code, "防护林"}));
    return QtFuture::makeReadyFuture(std::optional<DictEntry>());
  }
};

TEST(AgentDomainSources, ReadTheStoreInstalledAtTheTimeOfTheCall) {
  const AgentDomainSources previous = AgentDomainSources::current();
  installAgentDomainSources();
  const AgentDomainSources& sources = AgentDomainSources::current();
  EXPECT_FALSE(sources.resolve("LZ"));  // the empty store knows nothing

  OneTable store;
  ForestryDictStore::setInstance(&store);
  const auto domain = sources.resolve("LZ");
  ASSERT_TRUE(domain);
  EXPECT_EQ(domain->key, "lz");
  EXPECT_FALSE(sources.resolve("QY"));
  for (const auto& [code, known] : {std::pair{"11", true}, std::pair{"99", false}}) {
    const QFuture<bool> f = sources.knowsCode("lz", QString::fromLatin1(code));
    test::settle(f);
    EXPECT_EQ(f.result(), known) << code;
  }
  // Both registrations outlive the test while the store is a local, so they are undone here, the
  // sources from the copy taken before the install.
  ForestryDictStore::setInstance(nullptr);
  AgentDomainSources::install(previous);
}

}  // namespace
}  // namespace terrakit
