// The layer's process-wide log hook. Diagnostics of readers and writers go to the installed sink,
// or nowhere while none is installed. The IAB plug-in installs its sink at registration and
// removes it when its storage system is destroyed. Setting and calling the sink are serialised by
// one mutex, so a sink is never called after setLogSink() replaced it and returned; a sink must
// therefore not call back into this layer.
#pragma once

#include <string>

namespace tavrel_storage::mxf {

// Entry types, numbered as MXF tool chains conventionally do (the plug-in maps them to its levels).
enum class LogType : int { Debug = 0, Info = 1, Warn = 2, Error = 3, Notice = 4, Alert = 5, Critical = 6 };

using LogSinkFunction = void (*)(void* user, LogType type, const char* text);

// Installs `sink` with its user pointer; a null sink uninstalls.
void setLogSink(LogSinkFunction sink, void* user);

// Sends one entry to the installed sink. Never throws.
void logEntry(LogType type, const std::string& text) noexcept;

}  // namespace tavrel_storage::mxf
