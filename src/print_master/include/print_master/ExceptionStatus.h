#pragma once

// The one mapping from exceptions to the 8-bit statuses of the C boundary: file and I/O
// failures 3; invalid format, invalid or unsupported version 6; invalid access mode and
// unsupported operations 7; invalid sample format 9; unsupported sample rate 10; invalid punch
// point or object id 11; duplicate channel 13; invalid frame 15; out of memory 2; anything else 16.

#include <cstdint>

#include "tavrel_storage/export.h"

struct tavrel_storage_sys_s;

namespace tavrel_storage {

// Status of the exception being handled (call only inside a catch block); logs its text at
// level 2 as "where: text" under the logger name.
TAVREL_STORAGE_API uint8_t status_of_current_exception(tavrel_storage_sys_s* sys, const char* loggerName,
                                                       const char* where) noexcept;

// Runs body (returning a status) and turns any exception it throws into its status.
template <class Body>
uint8_t guarded_status(tavrel_storage_sys_s* sys, const char* loggerName, const char* where, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return status_of_current_exception(sys, loggerName, where);
    }
}

}  // namespace tavrel_storage
