// Shared by the module tools: the text for an error number of a module operation.
#pragma once

// error: an errno value, or its negation for a failure before the kernel was asked.
const char *module_error_text(int error);
