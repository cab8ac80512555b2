#pragma once
// Hands the assistant's post-edit domain check the code dictionaries of the dictionary store.

namespace terrakit {

// Installs AgentDomainSources reading ForestryDictStore::instance() at each call, so a store
// installed later is the one asked.
void installAgentDomainSources();

}  // namespace terrakit
