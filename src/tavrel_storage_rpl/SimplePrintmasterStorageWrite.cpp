// The recording of an RPL master: arming, writing audio and events, and the save.

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <type_traits>
#include <utility>

#include "FileUtil.h"
#include "OrvWavFile.h"
#include "PrintmasterParamFile.h"
#include "RplLog.h"
#include "SaveCommit.h"
#include "SimplePrintmasterStorage.h"
#include "SimplePrintmasterStorageParts.h"
#include "print_master/AtomicFile.h"
#include "print_master/Progress.h"
#include "rules/FieldLimits.h"

namespace tavrel_storage {

bool SimplePrintmasterStorage::setArmed(bool armed)
{
    rpl::log(logger, rpl::LogDebug, std::string("setArmed ") + (armed ? "1" : "0"));
    if (!armed)
        return true;
    recordWorkingFiles();
    const uint32_t format = desc->getSampleFormat();
    const uint32_t fileFormat = (format >= 1 && format <= 4) ? format : 3;
    const char* mode = accessMode == ReadOnly ? "wbx" : "w+bx";
    // A new file is written under its working name (see writeSync); an older file of the final
    // name stays until the save.
    auto createWav = [&](uint32_t channelIndex, const std::filesystem::path& path) -> std::shared_ptr<AudioStorage> {
        std::filesystem::path working = path;
        working += ".writing";
        std::string error;
        if (!working_name_free(working, error)) {
            const std::string message = "Failed to create " + working.string() + ": " + error;
            rpl::log(logger, rpl::LogError, message);
            TAVREL_THROW_MSG(FileIoException(), message);
        }
        try {
            auto file = std::make_shared<OrvWavFile>(sys, working, 1, sampleRate, fileFormat, mode);
            pendingAudio[channelIndex] = path;
            noteWorkingFile(working);
            return file;
        } catch (const AudioStorage::FileException&) {
            TAVREL_THROW_MSG(FileIoException(), "Failed to create " + working.string());
        }
    };

    for (size_t b = 0; b < desc->getBedCount(); ++b) {
        const SimplePrintmasterStorageDesc::Bed& bed = desc->bedAt(b);
        for (size_t c = 0; c < bed.channels.size(); ++c) {
            const SimplePrintmasterStorageDesc::Bed::Channel& channel = bed.channelAt(c);
            if (audioStorages.count(channel.getChannelIndex()))
                continue;
            // A channel without audio keeps reading as silence; it gets its stream only.
            if (channel.audioPath != kNoAudio) {
                const std::filesystem::path path = desc->directory / channel.audioPath;
                requireInsideMaster(path);
                rpl::log(logger, rpl::LogDebug, "creating bed file " + rpl::quotedPath(path.string()));
                audioStorages[channel.getChannelIndex()] = createWav(channel.getChannelIndex(), path);
            }
            streams[channel.getInputIndex()] = std::make_shared<ObjectControlStream>(sizeDrivenDecorrelation);
        }
    }
    for (uint32_t i = 0; i < desc->getObjectCount(); ++i) {
        const SimplePrintmasterStorageDesc::Object& object = desc->objectAt(i);
        if (streams.count(object.id))
            continue;
        const std::filesystem::path audioPath = resolvePath(object.audioPath);
        const std::filesystem::path paramPath = resolvePath(object.metadataPath);
        if (object.audioPath != kNoAudio)
            requireInsideMaster(audioPath);
        requireInsideMaster(paramPath);
        if (object.audioPath != kNoAudio) {
            rpl::log(logger, rpl::LogDebug, "creating object audio file " + audioPath.string());
            audioStorages[object.index] = createWav(object.index, audioPath);
        }
        streams[object.id] = std::make_shared<ObjectControlStream>(sizeDrivenDecorrelation);
        spooled[object.id] = std::make_unique<EventSpool>(directory, streams[object.id]);
    }
    return true;
}

template <class T>
uint64_t SimplePrintmasterStorage::writeBlock(uint64_t bufferOffset, uint64_t count,
                                              const MultiChannelBuffer<T>& buffer,
                                              const std::vector<InputControlEvent>& events)
{
    const uint64_t room = buffer.getFrameCount() > bufferOffset ? buffer.getFrameCount() - bufferOffset : 0;
    const uint64_t n = std::min(count, room);
    if (fixedLength && endPosition < position) {
        rpl::log(logger, rpl::LogError, "Cannot write past the end of the master");
        TAVREL_THROW(InvalidPunchPointException());
    }
    for (const auto& entry : audioStorages) {
        if (entry.first >= buffer.getChannelCount()) {
            const std::string message = "The written block has no row for channel " + std::to_string(entry.first);
            rpl::log(logger, rpl::LogError, message);
            TAVREL_THROW_MSG(InvalidFormatException(), message);
        }
    }
    // An event line starts its heights at the floor: an object below it is refused before anything
    // of the block is written, never written as a number the line reads back otherwise.
    auto isObject = [this](uint32_t id) {
        for (size_t i = 0; i < desc->getObjectCount(); ++i)
            if (desc->objectAt(i).id == id)
                return true;
        return false;
    };
    for (const InputControlEvent& e : events) {
        if ((e.presenceMask & ICE_Z) && below_floor(e.z) && isObject(e.id)) {
            const std::string message = "The height (z) of object " + std::to_string(e.id) + " is " + height_text(e.z) +
                                        " at sample " + std::to_string(e.samplePosition) + "; the RPL master " +
                                        rpl::quotedPath(desc->descriptorPath.string()) +
                                        " holds none below the floor (0).";
            rpl::log(logger, rpl::LogError, message);
            TAVREL_THROW_MSG(InvalidFormatException(), message);
        }
    }
    requireNoOutsideFiles();
    spoolAllEvents();
    // An event written before a later one of the same block can change the events before the
    // block one by one: the window keeps that many more.
    std::map<uint32_t, std::pair<uint64_t, size_t>> late;
    for (const InputControlEvent& e : events) {
        auto& entry = late[e.id];
        if (e.samplePosition < entry.first)
            ++entry.second;
        entry.first = std::max(entry.first, e.samplePosition);
    }
    guardSpools([&] {
        for (auto& entry : spooled) {
            const auto found = late.find(entry.first);
            const size_t before = 2 + (found != late.end() ? found->second.second : 0);
            entry.second->prepare(position, before, position + n, 2, position);
        }
    });
    metadataDirty = true;
    // In a read-write session the audio goes straight into the master's own wave files, as a
    // recorder keeps what it recorded: punched-in audio stays even if the session is never saved.
    // Events, lengths and the descriptor change only at a save, all or nothing.
    // The files are written side by side; their outcomes are then taken in channel order, so the
    // failure reported is the one a write of one file after the other would have met first.
    struct ChannelWrite {
        T* row = nullptr;
        AudioStorage* file = nullptr;
        uint64_t written = 0;
        int error = 0;
        bool failed = false;
    };
    std::vector<ChannelWrite> writes;
    writes.reserve(audioStorages.size());
    for (auto& entry : audioStorages)
        writes.push_back({buffer.getChannel(entry.first) + bufferOffset, entry.second.get()});
    channelWork(writes.size(), n, [&](size_t i) {
        ChannelWrite& w = writes[i];
        errno = 0;
        try {
            if constexpr (std::is_same_v<T, float>)
                w.written = w.file->writeFloatBlock(w.row, n);
            else
                w.written = w.file->writeIntBlock(w.row, n);
            w.error = errno;
        } catch (const AudioStorage::FileException&) {
            w.failed = true;
        }
    });
    uint64_t written = 0;
    for (const ChannelWrite& w : writes) {
        const uint64_t r = w.written;
        if (w.failed) {
            writeFailed = true;
            TAVREL_THROW_MSG(FileIoException(), "Failed to write audio");
        }
        if (r != n) {
            // A short write loses audio: the write fails.
            writeFailed = true;
            // The short write's own reason, such as a full disk or the file-size limit.
            const int reason = w.error;
            std::string message = "incomplete write: " + std::to_string(r);
            if (reason != 0)
                message += ": " + std::generic_category().message(reason);
            rpl::log(logger, rpl::LogError, message);
            TAVREL_THROW_MSG(FileIoException(), message);
        }
        written = std::max(written, r);
    }
    writeEvents(written, events);
    for (auto& entry : spooled)
        entry.second->markChanged();
    position += written;
    guardSpools([&] {
        for (auto& entry : spooled)
            entry.second->trim(position);
    });
    if (endPosition < position) {
        endPosition = position;
        rpl::log(logger, rpl::LogDebug, "End of file extended");
    }
    // Reading goes on after the written span: every cursor rests on the first event there (the
    // state the span hands back to what follows), so a read hands out what was written.
    prepareSpools(position, 1);
    for (auto& entry : streams) {
        InputControlAttributes scratch;
        entry.second->seek(position, scratch);
    }
    rpl::log(logger, rpl::LogDebug,
             "end of write: samplePosition = " + std::to_string(position) + " samplesWritten = " +
                 std::to_string(written) + " sampleCount = " + std::to_string(endPosition));
    return written;
}

uint64_t SimplePrintmasterStorage::writeAudioAndClearEvents(uint64_t bufferOffset, uint64_t count,
                                                            const MultiChannelBuffer<int32_t>& buffer,
                                                            const std::vector<InputControlEvent>& events)
{
    return writeBlock(bufferOffset, count, buffer, events);
}

uint64_t SimplePrintmasterStorage::writeAudioAndClearEvents(uint64_t bufferOffset, uint64_t count,
                                                            const MultiChannelBuffer<float>& buffer,
                                                            const std::vector<InputControlEvent>& events)
{
    return writeBlock(bufferOffset, count, buffer, events);
}

void SimplePrintmasterStorage::writeSync(ProgressCallback progress, void* context)
{
    if (writeFailed) {
        const std::string message = "The master is incomplete after a failed write; its descriptor is not written";
        rpl::log(logger, rpl::LogError, message);
        TAVREL_THROW_MSG(FileIoException(), message);
    }
    // A sync that failed once proves nothing when it is tried again.
    if (saveSyncFailed)
        TAVREL_THROW_MSG(FileIoException(), "The master is not saved again: a sync of its save failed before");
    // No save of a descriptor that its reader refuses: the master would not open.
    if (const std::string refusal = desc->writtenOffsetRefusal(); !refusal.empty()) {
        rpl::log(logger, rpl::LogError, refusal);
        TAVREL_THROW_MSG(InvalidFormatException(), refusal);
    }
    PartialProgress range;
    range.callback = progress;
    range.context = context;
    const std::filesystem::path path = desc->directory / descFileName;
    // A save made before but not yet put in place (this session's, when carrying it out failed)
    // comes first: its working files are never written over by this one's.
    rpl::completeInterruptedSave(sys, logger, path);
    recordWorkingFiles();
    // Every new file is written whole under a working name; the commit list then makes the save
    // in one step (see SaveCommit.h). Until then a stop, a failure or a kill leaves the old master.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> renames;
    auto discard = [&] {
        for (const auto& entry : renames) {
            if (entry.first.extension() == ".partial")
                removeWorkingFile(entry.first);
        }
    };
    if (metadataDirty) {
        PartialProgress flushRange;
        flushRange.base = 0.0f;
        flushRange.scale = 0.8f;
        flushRange.callback = progress;
        flushRange.context = context;
        // A stopped flush leaves no event file: the next sync writes them all again.
        if (!flushControlStream(&partialProgressCallback, &flushRange, renames))
            return;
        range.base = 0.8f;
        range.scale = 0.2f;
    }
    rpl::SaveCommit commit;
    try {
        // New files get their headers now; files of the saved master get only their samples, and
        // their headers take the new length once the save is made. The files are synced side by
        // side: their waits for the device overlap.
        std::vector<std::pair<AudioStorage*, bool>> files;  // (file, samples only)
        for (auto& entry : audioStorages) {
            const bool samplesOnly = !pendingAudio.count(entry.first) && dynamic_cast<OrvWavFile*>(entry.second.get());
            files.emplace_back(entry.second.get(), samplesOnly);
        }
        sharedWorkers().run(files.size(), [&](size_t i) {
            if (files[i].second)
                static_cast<OrvWavFile*>(files[i].first)->flushSamples();
            else
                files[i].first->sync();
        });
        for (auto& entry : audioStorages) {
            const auto pending = pendingAudio.find(entry.first);
            if (pending != pendingAudio.end()) {
                std::filesystem::path working = pending->second;
                working += ".writing";
                renames.emplace_back(working, pending->second);
            }
        }
    } catch (const AudioStorage::FileException&) {
        discard();
        writeFailed = true;
        rpl::log(logger, rpl::LogError, "Failed to write audio; the descriptor is not written");
        TAVREL_THROW_MSG(FileIoException(), "Failed to write audio");
    }
    desc->setSampleCount(getEndPosition());
    try {
        if (!desc->saveWorking(path, &partialProgressCallback, &range)) {
            discard();
            return;
        }
    } catch (...) {
        discard();
        throw;
    }
    renames.emplace_back(workingPath(sidecarPath(path)), sidecarPath(path));
    // The descriptor last: a reader that finds the new descriptor finds every file it names.
    renames.emplace_back(workingPath(path), path);
    if (claim) {
        // Each file the save renames into place is still the one this session wrote (the
        // descriptor and sidecar were written just now).
        std::vector<std::filesystem::path> working;
        for (const auto& entry : renames)
            working.push_back(entry.first);
        std::string error;
        if (!claim->noteWorkingFile(workingPath(sidecarPath(path)), error) ||
            !claim->noteWorkingFile(workingPath(path), error) || !claim->checkWorkingFiles(working, error)) {
            discard();
            rpl::log(logger, rpl::LogError, error);
            TAVREL_THROW_MSG(FileIoException(), error);
        }
    }
    // The last moment a stop is kept: from the commit on the save is made, whatever is asked.
    if (progress && !partialProgressCallback(1.0f, &range)) {
        discard();
        return;
    }
    for (const auto& entry : renames)
        commit.renames.emplace_back(rpl::listedNameOf(directory, entry.first),
                                    rpl::listedNameOf(directory, entry.second));
    // Files of the saved master, in its folder or a subfolder, take their new length with the
    // save; files outside it are only read.
    std::vector<std::shared_ptr<OrvWavFile>> lengthened;
    for (auto& entry : audioStorages) {
        auto wav = std::dynamic_pointer_cast<OrvWavFile>(entry.second);
        if (!wav || pendingAudio.count(entry.first) || !rpl::isUnderFolder(wav->getPath(), directory))
            continue;
        commit.lengths.emplace_back(rpl::listedNameOf(directory, wav->getPath()), getEndPosition());
        lengthened.push_back(wav);
    }
    bool made = false;
    try {
        rpl::commitSave(
            sys, logger, path, commit,
            [&] {
                // From here on the list owns the working files: none is removed, not even by
                // the end of this session.
                made = true;
                metadataDirty = false;
                for (auto& entry : pendingAudio) {
                    if (auto wav = std::dynamic_pointer_cast<OrvWavFile>(audioStorages[entry.first]))
                        wav->setPath(entry.second);
                }
                pendingAudio.clear();
            },
            [&] {
                try {
                    sharedWorkers().run(lengthened.size(), [&](size_t i) { lengthened[i]->sync(); });
                } catch (const AudioStorage::FileException&) {
                    writeFailed = true;
                    TAVREL_THROW_MSG(FileIoException(), "Failed to write audio headers");
                }
            },
            [&](const std::vector<std::filesystem::path>& names) {
                // A kill after they took their names leaves them for the next save to clear.
                std::string error;
                if (claim && !claim->record(names, error)) {
                    const std::string message = "Cannot write down the files of this save: " + error;
                    rpl::log(logger, rpl::LogError, message);
                    TAVREL_THROW_MSG(FileIoException(), message);
                }
            });
    } catch (...) {
        if (!made)
            discard();
        // Made, then failed: the folder's sync did.
        saveSyncFailed = made;
        throw;
    }
}

bool SimplePrintmasterStorage::flushControlStream(
    ProgressCallback progress, void* context,
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& done)
{
    rpl::log(logger, rpl::LogDebug, "flushControlStream ");
    spoolAllEvents();
    CounterProgress counter(progress, context, getEventCount(), 100);
    uint64_t eventNumber = 1;
    // The new files stay under their working names (working -> final in done) until the save
    // is made; a failed or stopped flush removes them.
    auto discard = [&] {
        for (const auto& entry : done)
            removeWorkingFile(entry.first);
        done.clear();
    };
    // Each event file is written in turn; their syncs wait for the device side by side at the end.
    std::vector<std::unique_ptr<WorkingFileStream>> unsynced;
    std::vector<std::filesystem::path> unsyncedPaths;
    auto closeUnsynced = [&] {
        for (auto& stream : unsynced)
            stream->finish();
        unsynced.clear();
    };
    auto failed = [&](const std::filesystem::path& path, const std::string& reason) {
        closeUnsynced();
        discard();
        const std::string message = "Failed to write event file " + path.string() + (reason.empty() ? "" : ": " + reason);
        rpl::log(logger, rpl::LogError, message);
        TAVREL_THROW_MSG(FileIoException(), message);
    };
    for (uint32_t i = 0; i < desc->getObjectCount(); ++i) {
        const SimplePrintmasterStorageDesc::Object& object = desc->objectAt(i);
        const auto found = streams.find(object.id);
        if (found == streams.end()) {
            rpl::log(logger, rpl::LogDebug, "skipping flush for object " + std::to_string(object.id));
            continue;
        }
        ObjectControlStream& stream = *found->second;
        const std::filesystem::path path = resolvePath(object.metadataPath);
        requireInsideMaster(path);
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec))
            rpl::log(logger, rpl::LogDebug, "deleting old param file for control stream ");
        rpl::log(logger, rpl::LogDebug, "creating new param file found for control stream ");

        const std::filesystem::path temporary = workingPath(path);
        auto workingFile = std::make_unique<WorkingFileStream>(temporary);
        WorkingFileStream& working = *workingFile;
        if (!working.ok())
            failed(path, working.error());
        done.emplace_back(temporary, path);
        if (std::string error; claim && !claim->noteWorkingFile(temporary, error))
            failed(path, error);
        std::ostream& out = working.stream();
        PrintmasterParamFile file(sys, &out, kParamFileRate);
        bool stopped = false;
        auto write = [&](const InputControlEvent& event) {
            file.writeEvent(event);
            if (!counter.update(eventNumber++))
                stopped = true;
            return !stopped && out.good();
        };
        InputControlAttributes state;
        const auto spool = spooled.find(object.id);
        try {
            if (spool != spooled.end()) {
                spool->second->forEach(write);
            } else {
                stream.seek(0, state);
                InputControlEvent event;
                while (stream.peekEvent(event)) {
                    stream.advanceCursor();
                    if (!write(event))
                        break;
                }
            }
        } catch (...) {
            working.finish();
            closeUnsynced();
            discard();
            throw;
        }
        if (stopped) {
            working.finish();
            closeUnsynced();
            discard();
            return false;
        }
        file.writeEnd();
        stream.seek(getPosition(), state);
        // The bytes go to the file now; a write that fails fails the flush at once, as before.
        if (!out.flush()) {
            working.finish();
            const std::string reason = working.error();
            failed(path, reason);
        }
        unsynced.push_back(std::move(workingFile));
        unsyncedPaths.push_back(path);
    }
    std::vector<char> finished(unsynced.size(), 0);
    sharedWorkers().run(unsynced.size(), [&](size_t i) { finished[i] = unsynced[i]->finish() ? 1 : 0; });
    // Every file is closed now: a failure removes them all.
    std::vector<std::unique_ptr<WorkingFileStream>> closed = std::move(unsynced);
    unsynced.clear();
    for (size_t i = 0; i < closed.size(); ++i) {
        if (!finished[i])
            failed(unsyncedPaths[i], closed[i]->error());
    }
    return true;
}

}  // namespace tavrel_storage
