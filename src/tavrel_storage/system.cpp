// Storage system record, plug-in registry, loggers and master open/create/close.

#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "tavrel_storage/tavrel_storage.h"

namespace {

// The constructor stamps this value into a new system record and the destructor overwrites it with
// 0.
constexpr uint32_t kSysMagic = 0x54535953;  // "TSYS"

// Passes an open's progress on and notes whether it reached the end.
struct OpenProgress {
    // Must not be null once call runs. tavrel_storage_master_open hands call to a plug-in only
    // when its own caller gave a callback.
    tavrel_storage_progress_callback callback;
    void* user;
    bool complete = false;

    // Static, so that it fits the plain callback pointer a plug-in expects; the relay itself
    // travels as the context. The relay lives on the stack of tavrel_storage_master_open, so a
    // plug-in may report progress only while its open function runs.
    static uint8_t call(float fraction, void* context)
    {
        auto* relay = static_cast<OpenProgress*>(context);
        // A report of 0.5 leaves the flag unset and 1.0 sets it, which spares the caller a second
        // final report.
        if (fraction >= 1.0f)
            relay->complete = true;
        return relay->callback(fraction, relay->user);
    }
};

uint8_t type_from_extension(const std::string& ext)
{
    std::string lower;
    lower.reserve(ext.size());
    // The loop takes unsigned char because std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes. "WAV" becomes "wav" here, so the comparisons below
    // need only lower case.
    for (unsigned char c : ext)
        lower.push_back(static_cast<char>(std::tolower(c)));
    if (lower == "otmf" || lower == "tavrel")
        return TAVREL_STORAGE_MASTER_TYPE_OTMF;
    if (lower == "wav")
        return TAVREL_STORAGE_MASTER_TYPE_ADM_BWF;
    if (lower == "rpl")
        return TAVREL_STORAGE_MASTER_TYPE_RPL;
    if (lower == "xml")
        return TAVREL_STORAGE_MASTER_TYPE_COMPOSITION;
    if (lower == "mxf")
        return TAVREL_STORAGE_MASTER_TYPE_DCP_IAB;
    if (lower == "vtestmaster")
        return TAVREL_STORAGE_MASTER_TYPE_TEST;
    return TAVREL_STORAGE_MASTER_TYPE_UNKNOWN;
}

}  // namespace

namespace tavrel_storage {

Logger::Logger(const char* name, tavrel_storage_sys_s* sys) : name_(name), sys_(sys) {}

// Frees nothing: the name text belongs to the logger_names of the system.
Logger::~Logger()
{
    name_ = nullptr;
    sys_ = nullptr;
}

}  // namespace tavrel_storage

tavrel_storage_master_i::~tavrel_storage_master_i() = default;

// Default answer for a master that does not override this; the output argument is left untouched.
uint8_t tavrel_storage_master_i::get_channel_file_id(uint16_t, uint32_t*)
{
    return TAVREL_STORAGE_RES_UNSUPPORTED;
}

// Both function tables start out null, so a master type stays unsupported until a plug-in
// registers for it. Log level 0 keeps logging silent until a level is set.
tavrel_storage_sys_s::tavrel_storage_sys_s()
    : magic(kSysMagic), open_functions{}, create_functions{}, allow_dcp_creation(0), log_callback(nullptr),
      log_user(nullptr), log_level(0), stop_requested(0)
{
}

tavrel_storage_sys_s::~tavrel_storage_sys_s()
{
    // The system owns the loggers that tavrel_storage_get_logger made, so pointers to them end
    // with the system.
    for (tavrel_storage::Logger* logger : loggers)
        delete logger;
    magic = 0;
}

extern "C" {

uint8_t tavrel_storage_sys_init(tavrel_storage_sys_s** outSys)
{
    if (!outSys)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    *outSys = new (std::nothrow) tavrel_storage_sys_s();
    // The nothrow allocation gives null when memory runs out, so the output is then null and the
    // status tells why.
    return *outSys ? TAVREL_STORAGE_RES_SUCCESS : TAVREL_STORAGE_RES_NOT_MADE;
}

void tavrel_storage_sys_destroy(tavrel_storage_sys_s* sys)
{
    if (!sys)
        return;
    // Plug-ins tear down in the order they registered, while loggers still work.
    const auto callbacks = sys->destroy_functions;
    // The loop walks a copy, so a callback that registers another destroy function cannot upset
    // the iteration; the one added that late is not called.
    for (tavrel_storage_destroy_function fn : callbacks) {
        if (fn)
            fn(sys);
    }
    delete sys;
}

uint8_t tavrel_storage_log_set_callback(tavrel_storage_sys_s* sys, tavrel_storage_log_callback cb, void* user)
{
    if (!sys)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    // Callback and user pointer belong together but are stored without the log mutex, so set them
    // while no other thread logs.
    sys->log_callback = cb;
    sys->log_user = user;
    return TAVREL_STORAGE_RES_SUCCESS;
}

uint8_t tavrel_storage_log_set_level(tavrel_storage_sys_s* sys, uint8_t level)
{
    if (!sys)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    // Higher numbers let more through: at level 2, events of level 1 and 2 are passed on and level
    // 3 is dropped, while 0 silences logging entirely.
    sys->log_level = level;
    return TAVREL_STORAGE_RES_SUCCESS;
}

void tavrel_storage_sys_stop(tavrel_storage_sys_s* sys, uint8_t stop)
{
    // Any nonzero value is stored as 1, and 0 withdraws the request. The flag is atomic, so one
    // thread can raise it while another polls tavrel_storage_sys_stopping.
    if (sys)
        sys->stop_requested.store(stop ? 1 : 0);
}

uint8_t tavrel_storage_sys_stopping(const tavrel_storage_sys_s* sys)
{
    return sys ? sys->stop_requested.load() : 0;
}

void tavrel_storage_register_open(tavrel_storage_sys_s* sys, uint8_t type, tavrel_storage_open_function fn)
{
    // An out-of-range type is ignored without a report. A later registration replaces an earlier
    // one, and a null function makes the type unsupported again.
    if (sys && type < TAVREL_STORAGE_MASTER_TYPE_SLOTS)
        sys->open_functions[type] = fn;
}

void tavrel_storage_register_create(tavrel_storage_sys_s* sys, uint8_t type, tavrel_storage_create_function fn)
{
    if (sys && type < TAVREL_STORAGE_MASTER_TYPE_SLOTS)
        sys->create_functions[type] = fn;
}

void tavrel_storage_register_destroy(tavrel_storage_sys_s* sys, tavrel_storage_destroy_function fn)
{
    if (sys && fn)
        sys->destroy_functions.push_back(fn);
}

tavrel_storage::Logger* tavrel_storage_get_logger(tavrel_storage_sys_s* sys, const char* name)
{
    if (!sys)
        return nullptr;
    // A null name shares one logger with the empty name.
    const char* wanted = name ? name : "";
    // Search and insertion happen under one lock, so two threads asking for the same new name get
    // the same logger.
    std::lock_guard<std::mutex> lock(sys->loggers_mutex);
    for (tavrel_storage::Logger* logger : sys->loggers) {
        if (std::strcmp(logger->getName(), wanted) == 0)
            return logger;
    }
    // The logger keeps its own copy of the name, so callers may pass temporary texts.
    sys->logger_names.emplace_back(wanted);
    // The logger holds a bare pointer into the stored string, so logger_names must be a container
    // that leaves its elements in place as it grows.
    auto* logger = new tavrel_storage::Logger(sys->logger_names.back().c_str(), sys);
    sys->loggers.push_back(logger);
    return logger;
}

void tavrel_storage_log_event(tavrel_storage_sys_s* sys, const char* loggerName, const char* text, uint8_t level)
{
    if (!sys || !sys->log_callback || sys->log_level == 0 || level > sys->log_level)
        return;
    try {
        // Serialises the callback across threads. The mutex is not recursive, so the callback must
        // not log to the same system itself.
        std::lock_guard<std::mutex> lock(sys->log_mutex);
        sys->log_callback(loggerName ? loggerName : "", text ? text : "", level, sys->log_user);
    } catch (...) {
        // A log line never changes the outcome of the operation that wrote it.
    }
}

uint8_t tavrel_storage_master_type_from_path(const char* path)
{
    if (!path)
        return TAVREL_STORAGE_MASTER_TYPE_UNKNOWN;
    // The last dot of the whole path counts: "a.b.wav" gives "wav", while "mix.v2/take" gives
    // "v2/take", which matches no known extension.
    const char* dot = std::strrchr(path, '.');
    if (!dot)
        return TAVREL_STORAGE_MASTER_TYPE_UNKNOWN;
    return type_from_extension(dot + 1);
}

uint8_t tavrel_storage_master_open(tavrel_storage_sys_s* sys, const char* path, uint8_t mode,
                                   tavrel_storage_progress_callback progress, void* user,
                                   tavrel_storage_master_i** outMaster, const tavrel_storage_master_desc** outDesc)
{
    if (!sys || !path)
        return TAVREL_STORAGE_RES_UNSUPPORTED;
    if (!outMaster || !outDesc)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    const uint8_t type = tavrel_storage_master_type_from_path(path);
    // The type indexes the table directly, so each value type_from_extension can return must stay
    // below TAVREL_STORAGE_MASTER_TYPE_SLOTS.
    tavrel_storage_open_function fn = sys->open_functions[type];
    if (!fn)
        return TAVREL_STORAGE_RES_UNSUPPORTED;
    // The two creating modes go through the open function too, but for this type they also need a
    // registered create function; without one they are refused before the plug-in runs.
    if (type == TAVREL_STORAGE_MASTER_TYPE_OTMF &&
        (mode == TAVREL_STORAGE_OPEN_MODE_CREATE || mode == TAVREL_STORAGE_OPEN_MODE_CREATE_OVERWRITE) &&
        !sys->create_functions[TAVREL_STORAGE_MASTER_TYPE_OTMF])
        return TAVREL_STORAGE_RES_UNSUPPORTED;
    // Callers end their loading state on the last report, so every successful open reports
    // 1.0 once done, whether or not the plug-in reported its own progress.
    OpenProgress relay{progress, user};
    uint8_t status = TAVREL_STORAGE_RES_UNEXPECTED_EXCEPTION;
    // Exceptions of a plug-in stop here and become status codes, because callers of this C
    // interface cannot handle them.
    try {
        status = fn(sys, path, mode, progress ? &OpenProgress::call : nullptr, &relay, outMaster, outDesc);
    } catch (const std::bad_alloc&) {
        return TAVREL_STORAGE_RES_NOT_MADE;
    } catch (...) {
        return TAVREL_STORAGE_RES_UNEXPECTED_EXCEPTION;
    }
    // A failed open gets no final report, and one that already reported 1.0 gets no second one.
    if (status != TAVREL_STORAGE_RES_SUCCESS || !progress || relay.complete)
        return status;
    // Any nonzero answer cancels at this point. Closing also deletes the master, so both outputs
    // are reset rather than left dangling.
    if (progress(1.0f, user) != 0) {
        // A stop asked at the very end still counts as a stop: nothing stays open.
        tavrel_storage_master_close(*outMaster);
        *outMaster = nullptr;
        *outDesc = nullptr;
        return TAVREL_STORAGE_RES_CANCELLED;
    }
    return status;
}

uint8_t tavrel_storage_master_create(tavrel_storage_sys_s* sys, const char* path, uint8_t mode,
                                     const tavrel_storage_master_desc* desc, tavrel_storage_master_i** outMaster)
{
    if (!outMaster)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    // The type comes from the descriptor here, not from the file extension, so it needs its own
    // range check before it indexes the table.
    if (!sys || !path || !desc || desc->master_type >= TAVREL_STORAGE_MASTER_TYPE_SLOTS)
        return TAVREL_STORAGE_RES_UNSUPPORTED;
    // A null table is accepted only together with a count of 0.
    if (desc->channel_count > 0 && !desc->channels)
        return TAVREL_STORAGE_RES_INVALID_FORMAT;
    tavrel_storage_create_function fn = sys->create_functions[desc->master_type];
    if (!fn)
        return TAVREL_STORAGE_RES_UNSUPPORTED;
    try {
        return fn(sys, path, mode, desc, outMaster);
    } catch (const std::bad_alloc&) {
        return TAVREL_STORAGE_RES_NOT_MADE;
    } catch (...) {
        return TAVREL_STORAGE_RES_UNEXPECTED_EXCEPTION;
    }
}

uint8_t tavrel_storage_master_flush(tavrel_storage_master_i* master, tavrel_storage_progress_callback progress,
                                    void* user)
{
    if (!master)
        return TAVREL_STORAGE_RES_UNSUPPORTED;
    // Whatever the status, the master stays open and still belongs to the caller.
    return master->flush(progress, user);
}

// Deletes the master even when its close fails or throws, so the pointer is dead after this call
// and must not be closed, abandoned or deleted again.
uint8_t tavrel_storage_master_close(tavrel_storage_master_i* master)
{
    if (!master)
        return TAVREL_STORAGE_RES_UNSUPPORTED;
    // Stays in place as the answer when close throws.
    uint8_t res = TAVREL_STORAGE_RES_UNEXPECTED_EXCEPTION;
    try {
        res = master->close();
    } catch (...) {
    }
    delete master;
    return res;
}

// Skips close, which would save, and goes straight to destruction.
uint8_t tavrel_storage_master_abandon(tavrel_storage_master_i* master)
{
    if (!master)
        return TAVREL_STORAGE_RES_UNSUPPORTED;
    // Every master saves only in flush and close; its destruction removes what was never saved.
    delete master;
    return TAVREL_STORAGE_RES_SUCCESS;
}

void tavrel_storage_delete_master(tavrel_storage_master_i* master)
{
    delete master;
}

uint8_t tavrel_storage_adm_bwf_sys_reg(tavrel_storage_sys_s* sys)
{
    (void)sys;
    return TAVREL_STORAGE_RES_SUCCESS;
}

}  // extern "C"
