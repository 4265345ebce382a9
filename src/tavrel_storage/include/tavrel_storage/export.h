#pragma once

// Everything that crosses a library boundary is declared with TAVREL_STORAGE_API so that each
// vtable and type_info exists once in the process, also when a plug-in is built with hidden
// visibility. Plug-in entry points use TAVREL_PLUGIN_EXPORT.
#define TAVREL_STORAGE_API __attribute__((visibility("default")))
#define TAVREL_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
