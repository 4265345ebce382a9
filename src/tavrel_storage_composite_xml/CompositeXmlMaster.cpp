/*
 * Opens a composition file as a master. The registered open function creates the object and calls
 * its open(), which reads the XML into a temporary composition, records the clips' source masters,
 * gathers their file names and passes the composition to init_composition(). The composition is
 * then destroyed while the sources stay open until close(). Because the destructor closes no
 * source, a failing path has to close the recorded ones before the object is deleted.
 */
#include "CompositeXmlMaster.h"

#include <algorithm>
#include <filesystem>
#include <new>

#include "MasterSource.h"
#include "print_master/PrintmasterStorageDesc.h"
#include "tavrel_storage_composite_xml/composite_xml.h"

tavrel_storage_composite_xml_master::~tavrel_storage_composite_xml_master()
{
    sourceMasters_.clear();
}

// Compares exact strings and keeps the order of first arrival, so "a.xml" and "./a.xml" would be
// two entries.
void tavrel_storage_composite_xml_master::addFile(const std::string& file)
{
    if (std::find(fileList_.begin(), fileList_.end(), file) == fileList_.end())
        fileList_.push_back(file);
}

void tavrel_storage_composite_xml_master::closeSources()
{
    // Results are dropped here, because the callers are already returning an error of their own.
    for (tavrel_storage_master_i* master : sourceMasters_)
        tavrel_storage_master_close(master);
    sourceMasters_.clear();
}

uint8_t tavrel_storage_composite_xml_master::open(const char* path, uint8_t mode,
                                                  tavrel_storage_progress_callback progress, void* user,
                                                  const tavrel_storage_master_desc** outDesc)
{
    // Creating is refused before the path is even looked at; other modes are stored in mode_
    // further down.
    if (mode == TAVREL_STORAGE_OPEN_MODE_CREATE || mode == TAVREL_STORAGE_OPEN_MODE_CREATE_OVERWRITE)
        return TAVREL_STORAGE_RES_FILE_ERROR;
    if (!path)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    // A progress callback that answers 1 cancels the open. No source is held yet, so returning
    // directly is enough.
    if (progress && progress(0.0f, user) == 1)
        return TAVREL_STORAGE_RES_CANCELLED;
    mode_ = mode;
    // Declared outside the try so that the handlers below can destroy it.
    tavrel_storage_composite_composition* composition = nullptr;
    try {
        std::error_code ec;
        std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::u8path(path), ec);
        // The composition file goes in ahead of its sources. If no absolute path can be formed,
        // the path is listed as it was given.
        addFile(ec ? std::string(path) : absolute.u8string());
        if (progress && progress(0.01f, user) == 1)
            return TAVREL_STORAGE_RES_CANCELLED;

        tavrel_storage::ProgressScaler scaler;
        scaler.base = 0.01f;
        scaler.scale = 0.97f;
        scaler.callback = progress;
        scaler.user = user;
        if (uint8_t r = tavrel_storage_composite_read_xml(sys_, path, tavrel_storage::progress_scaler_callback, &scaler,
                                                          &composition, nullptr))
            return r;
        uint8_t status = TAVREL_STORAGE_RES_SUCCESS;
        // Clips may share a master, and the set keeps one entry for each: three clips over two
        // masters give two entries, so each is closed once. Recording them all before the file
        // lists are queried lets a failure there close every source.
        for (uint32_t i = 0; i < composition->clip_count; ++i)
            sourceMasters_.insert(composition->clips[i].source_master);
        // A master used by several clips is asked again for each of them; addFile() drops the
        // repeats. The first failing status ends both loops.
        for (uint32_t i = 0; i < composition->clip_count && status == 0; ++i) {
            tavrel_storage_master_i* master = composition->clips[i].source_master;
            uint64_t files = 0;
            status = master->get_master_file_list_count(&files);
            for (uint64_t f = 0; f < files && status == 0; ++f) {
                // A null item is skipped, since a std::string cannot be built from a null pointer.
                if (const char* file = master->get_master_file_list_item(f))
                    addFile(file);
            }
        }
        if (status == 0)
            status = init_composition(composition, progress, user, outDesc);
        if (status == 0 && progress && progress(1.0f, user) == 1)
            status = TAVREL_STORAGE_RES_CANCELLED;
        // Runs on success and failure alike, and ahead of closeSources(), so the composition is
        // gone before the masters its clips point to are closed.
        tavrel_storage_composition_destroy(composition);
        composition = nullptr;
        if (status != 0)
            closeSources();
        return status;
    } catch (const std::bad_alloc&) {
        tavrel_storage_composition_destroy(composition);
        closeSources();
        return TAVREL_STORAGE_RES_NOT_MADE;
    } catch (const tavrel_storage::PrintmasterStorageDesc::FileException&) {
        // Handlers are tried in order, so a file problem gets its own result code before the
        // format handler is considered.
        tavrel_storage_composition_destroy(composition);
        closeSources();
        return TAVREL_STORAGE_RES_FILE_ERROR;
    } catch (const tavrel_storage::PrintmasterStorageDesc::Exception&) {
        tavrel_storage_composition_destroy(composition);
        closeSources();
        return TAVREL_STORAGE_RES_INVALID_FORMAT;
    }
}

uint8_t tavrel_storage_composite_xml_master::close()
{
    while (!sourceMasters_.empty()) {
        tavrel_storage_master_i* master = *sourceMasters_.begin();
        // Erased before it is closed, so a master whose close fails is not closed again. The error
        // returns at once, and another call to close() carries on with the remaining sources; the
        // base class is closed after the set is empty.
        sourceMasters_.erase(sourceMasters_.begin());
        if (uint8_t r = tavrel_storage_master_close(master))
            return r;
    }
    return tavrel_storage_composite_master::close();
}

uint8_t tavrel_storage_composite_xml_sys_reg(tavrel_storage_sys_s* sys)
{
    tavrel_storage_register_open(sys, TAVREL_STORAGE_MASTER_TYPE_COMPOSITION, tavrel_storage_composite_xml_open);
    return TAVREL_STORAGE_RES_SUCCESS;
}

uint8_t tavrel_storage_composite_xml_open(tavrel_storage_sys_s* sys, const char* path, uint8_t mode,
                                          tavrel_storage_progress_callback progress, void* user,
                                          tavrel_storage_master_i** outMaster,
                                          const tavrel_storage_master_desc** outDesc)
{
    if (!outMaster)
        return TAVREL_STORAGE_RES_MISSING_OUTPUT_ARGUMENT;
    *outMaster = nullptr;
    tavrel_storage_composite_xml_master* master = nullptr;
    try {
        master = new tavrel_storage_composite_xml_master(sys);
    } catch (const std::bad_alloc&) {
        return TAVREL_STORAGE_RES_NOT_MADE;
    }
    uint8_t status;
    try {
        status = master->open(path, mode, progress, user, outDesc);
    } catch (const std::bad_alloc&) {
        status = TAVREL_STORAGE_RES_NOT_MADE;
    } catch (...) {
        status = TAVREL_STORAGE_RES_UNEXPECTED_EXCEPTION;
    }
    // Deleting does not call close(), so any new failing path in open() must call closeSources()
    // once clips have been recorded.
    if (status != TAVREL_STORAGE_RES_SUCCESS) {
        delete master;
        return status;
    }
    *outMaster = master;
    return TAVREL_STORAGE_RES_SUCCESS;
}
