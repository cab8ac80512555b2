#pragma once
// read_workflow: the step-by-step guide of a built-in special workflow for the model. Providing
// it also puts the guides' catalogue into the assistant's system prompt.
namespace terrakit {

void provideWorkflowTools();

}  // namespace terrakit
