#include "features/attributes/agent_domain_sources.h"

#include "core/agent/action_verifiers.h"
#include "features/attributes/forestry_dict_store.h"

namespace terrakit {

void installAgentDomainSources() {
  AgentDomainSources sources;
  sources.resolve = [](const QString& field) -> std::optional<AgentFieldDomain> {
    const std::optional<DictMeta> meta = ForestryDictStore::instance().resolve(field);
    if (!meta) return std::nullopt;
    // The store names a table by its key only; the key is what the user reads.
    return AgentFieldDomain{meta->key, meta->key};
  };
  sources.knowsCode = [](const QString& key, const QString& code) {
    return ForestryDictStore::instance().lookupCode(key, code).then(
        [](const std::optional<DictEntry>& entry) { return entry.has_value(); });
  };
  AgentDomainSources::install(std::move(sources));
}

}  // namespace terrakit
