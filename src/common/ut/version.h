// Version of the agent.
#pragma once

// The agent's version as a text, "5.5.3.0".
const char* kyvAgentVersionText();
