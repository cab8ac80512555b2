#pragma once
// The assistant's built-in tools: each family of tools in this folder hands its tools to
// ToolRegistry::provideBuiltInTool, and the App's entry point calls provideAgentTools() once.

namespace terrakit {

void provideAgentTools();

}  // namespace terrakit
