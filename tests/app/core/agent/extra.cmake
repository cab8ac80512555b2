# The expected system prompts live beside the tests that compare against them.
target_compile_definitions(test_app_core_agent PRIVATE
  TERRAKIT_AGENT_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}")
