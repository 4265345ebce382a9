/*
 * Turns the exception being handled into a status code for callers that cannot receive C++
 * exceptions, and logs its text. The exception is rethrown twice: first to choose status and text
 * by type, then to find out whether the log line is needed. Logging comes last and cannot change
 * the status.
 */
#include "print_master/ExceptionStatus.h"

#include <new>
#include <string>

#include "ovmd/AdmOvmdHelper.h"
#include "ovmd/OvmdYamlCodec.h"
#include "print_master/AudioStorage.h"
#include "print_master/PrintmasterStorage.h"
#include "print_master/PrintmasterStorageDesc.h"
#include "print_master/StorageException.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

// Call it only from inside a catch block: a bare throw without a current exception ends the
// program. The function is noexcept, so each step that may throw sits in its own try.
uint8_t status_of_current_exception(tavrel_storage_sys_s* sys, const char* loggerName, const char* where) noexcept
{
    // These defaults remain for a thrown value that no typed handler matches, such as an int.
    uint8_t status = TAVREL_STORAGE_RES_UNEXPECTED_EXCEPTION;
    const char* text = "unknown exception";
    try {
        throw;
    } catch (const std::bad_alloc& e) {
        status = TAVREL_STORAGE_RES_NOT_MADE;
        // The pointer outlives this handler because the caller's own catch block still keeps the
        // exception object alive.
        text = e.what();
    } catch (const PrintmasterStorage::FileIoException& e) {
        status = TAVREL_STORAGE_RES_FILE_ERROR;
        text = e.what();
    } catch (const PrintmasterStorageDesc::FileException& e) {
        status = TAVREL_STORAGE_RES_FILE_ERROR;
        text = e.what();
    } catch (const AudioStorage::FileException& e) {
        status = TAVREL_STORAGE_RES_FILE_ERROR;
        text = e.what();
    } catch (const PrintmasterStorage::InvalidFormatException& e) {
        status = TAVREL_STORAGE_RES_INVALID_FORMAT;
        text = e.what();
    } catch (const PrintmasterStorage::InvalidVersionException& e) {
        // Shares its status with a malformed file, so only the logged text tells a version problem
        // from a format one.
        status = TAVREL_STORAGE_RES_INVALID_FORMAT;
        text = e.what();
    } catch (const PrintmasterStorageDesc::InvalidFormatException& e) {
        status = TAVREL_STORAGE_RES_INVALID_FORMAT;
        text = e.what();
    } catch (const PrintmasterStorageDesc::UnsupportedVersionException& e) {
        status = TAVREL_STORAGE_RES_INVALID_FORMAT;
        text = e.what();
    } catch (const AudioStorage::FormatException& e) {
        status = TAVREL_STORAGE_RES_INVALID_FORMAT;
        text = e.what();
    } catch (const AdmOvmdHelper::Exception& e) {
        status = TAVREL_STORAGE_RES_INVALID_FORMAT;
        text = e.what();
    } catch (const OvmdYamlCodec::InvalidValueException& e) {
        status = TAVREL_STORAGE_RES_INVALID_FORMAT;
        text = e.what();
    } catch (const OvmdYamlCodec::InvalidYamlException& e) {
        status = TAVREL_STORAGE_RES_INVALID_FORMAT;
        text = e.what();
    } catch (const PrintmasterStorage::InvalidAccessModeException& e) {
        status = TAVREL_STORAGE_RES_UNSUPPORTED;
        text = e.what();
    } catch (const PrintmasterStorageDesc::UnsupportedOperationException& e) {
        status = TAVREL_STORAGE_RES_UNSUPPORTED;
        text = e.what();
    } catch (const PrintmasterStorage::InvalidSampleFormatException& e) {
        status = TAVREL_STORAGE_RES_INVALID_SAMPLE_FORMAT;
        text = e.what();
    } catch (const PrintmasterStorage::UnsupportedSampleRateException& e) {
        status = TAVREL_STORAGE_RES_UNSUPPORTED_SAMPLE_RATE;
        text = e.what();
    } catch (const PrintmasterStorage::InvalidPunchPointException& e) {
        // A bad punch point and a bad object id both come back as an index out of range.
        status = TAVREL_STORAGE_RES_INDEX_OUT_OF_RANGE;
        text = e.what();
    } catch (const PrintmasterStorage::InvalidObjectIdException& e) {
        status = TAVREL_STORAGE_RES_INDEX_OUT_OF_RANGE;
        text = e.what();
    } catch (const PrintmasterStorageDesc::DuplicateChannelException& e) {
        status = TAVREL_STORAGE_RES_DUPLICATE_CHANNEL;
        text = e.what();
    } catch (const PrintmasterStorageDesc::InvalidFrameException& e) {
        status = TAVREL_STORAGE_RES_INVALID_FRAME;
        text = e.what();
    } catch (const std::exception& e) {
        // Must follow the specific types, since handlers are tried in order and a base class
        // placed earlier would take their exceptions. Only the text changes; the status stays
        // "unexpected".
        text = e.what();
    } catch (...) {
    }
    // A storage exception without a message follows the thrower's own log line: that line is the
    // reason, and a second one would only say "Unknown exception".
    try {
        throw;
    } catch (const StorageException& e) {
        // Without a message the function returns here, with the status already chosen and nothing
        // logged. Other exception types fall to the empty handler and go on to the log.
        if (!error_message_of(e))
            return status;
    } catch (...) {
    }
    try {
        // Joins place and reason, so where "open" and text "no space" give "open: no space".
        // Building the string may itself run out of memory, for instance while reporting
        // bad_alloc; the line is then lost, but the status is still returned.
        const std::string line = std::string(where) + ": " + text;
        tavrel_storage_log_event(sys, loggerName, line.c_str(), TAVREL_STORAGE_LOG_ERROR);
    } catch (...) {
    }
    return status;
}

// Runs body and turns any exception into its status.
}  // namespace tavrel_storage
