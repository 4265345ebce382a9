#include "Presentation.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "print_master/AtomicFile.h"
#include "print_master/FolderScan.h"

#include <iomanip>
#include <locale>
#include <random>
#include <sstream>
#include <system_error>

#include <sys/random.h>

#include <yaml-cpp/yaml.h>

#include "CafFile.h"
#include "rules/FolderRules.h"
#include "tavrel_storage/tavrel_storage.h"

namespace tavrel_storage {

namespace {

// A version-4 UUID (RFC 4122) from the system's random source, in lower-case text.
std::string randomUuidText()
{
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    if (got < sizeof bytes) {
        std::random_device device;
        for (uint8_t& b : bytes)
            b = uint8_t(device());
    }
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

std::filesystem::path withSuffix(const std::filesystem::path& path, const char* suffix)
{
    return std::filesystem::path(path.string() + suffix);
}

// The text of the exception being handled, for a log line: never a dump of its internals.
std::string currentExceptionText()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// A FIFO, a device or a folder named by a master would block or never end a read.
bool existsButIsNotRegular(const std::filesystem::path& path)
{
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

}  // namespace

Presentation::Presentation(tavrel_storage_sys_s* sys_, PresentationType type_, std::filesystem::path directory_,
                           PresentationSettings settings, bool readWrite_, std::filesystem::path baseName)
    : type(type_), generation(5), simplified(settings.simplified), directory(std::move(directory_)),
      ffoa(settings.ffoa), sampleRate(settings.sampleRate), fps(std::move(settings.fps)),
      scNumberOfElements(settings.scNumberOfElements), scBedConfiguration(std::move(settings.scBedConfiguration)),
      sys(sys_), logger(tavrel_storage_get_logger(sys_, "Presentation")), created(true), readWrite(readWrite_)
{
    // Number texts never depend on the locale here, so the process's locale is left alone.
    if (baseName.empty())
        baseName = randomUuidText();
    metadataPath = withSuffix(directory / baseName, ".metadata");
    audioPath = withSuffix(directory / baseName, ".audio");
}

Presentation::~Presentation()
{
    if (recording || metadataPending)
        cancelRecording();
    closeMetadataFd();
    // A new master that never got to its first commit leaves nothing under a temporary name.
    if (audioPending) {
        audioFile.reset();
        removeWorkingFile(pendingAudioPath());
    }
}

void Presentation::removeWorkingFile(const std::filesystem::path& path) const noexcept
{
    try {
        if (workingFiles.ours && !workingFiles.ours(path))
            return;
        std::error_code ec;
        std::filesystem::remove(path, ec);
    } catch (...) {
    }
}

void Presentation::log(const std::string& text, uint8_t level) const
{
    tavrel_storage_log_event(logger->getSys(), logger->getName(), text.c_str(), level);
}

namespace {

std::string hertzText(double hz)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::setprecision(17) << hz;
    return text.str();
}

// The refusal of an event file whose rate is not the audio's, naming both and the event file.
std::string sampleRateMismatchText(double events, double audio, const std::filesystem::path& file)
{
    return "Mismatched sample rates between metadata file and presentation: sampleRate " + hertzText(events) +
           " where the audio is at " + hertzText(audio) + " Hz (in " + file.string() + ")";
}

}  // namespace

template <class E>
void Presentation::fail(const std::string& text) const
{
    log(text, 2);
    TAVREL_THROW(E());
}

template void Presentation::fail<Presentation::FileIoException>(const std::string&) const;
template void Presentation::fail<Presentation::InvalidFormatException>(const std::string&) const;
template void Presentation::fail<Presentation::UnoficialOtmfVersion05Exception>(const std::string&) const;

bool Presentation::isInsideDirectory(const std::filesystem::path& path) const
{
    return is_inside_folder(path, directory);
}

// ---- channels ----

void Presentation::addBedInstance(std::string description, std::string groupName)
{
    ++currentBedInstance;
    currentBedDescription = std::move(description);
    currentBedGroupName = std::move(groupName);
}

void Presentation::addBedChannel(uint32_t label, uint32_t id)
{
    ChannelRecord record;
    record.description = currentBedDescription;
    record.groupName = currentBedGroupName;
    record.kind = 1;
    record.label = label;
    record.id = id;
    record.bedIndex = uint32_t(currentBedInstance);
    channels.push_back(std::move(record));
    rebuildChannelIdList();
}

void Presentation::addObjectChannel(uint32_t id, std::string description, std::string groupName)
{
    for (const ChannelRecord& r : channels)
        if (r.id == id)
            fail<ChannelIdAlreadyExistsException>("Channel  " + std::to_string(id) + " has already been defined");
    ChannelRecord record;
    record.description = std::move(description);
    record.groupName = std::move(groupName);
    record.kind = 0;
    record.label = BedChannelLabel_None;
    record.id = id;
    record.bedIndex = 0;
    channels.push_back(std::move(record));
    rebuildChannelIdList();
}

void Presentation::rebuildChannelIdList()
{
    channelIds.clear();
    for (const ChannelRecord& r : channels)
        channelIds.push_back(r.id);
}

// ---- settings ----

void Presentation::setOffset(double seconds)
{
    offset = seconds;
    if (ffoa > -1.0 && seconds > ffoa) {
        log("Invalid FFoA: set to left of offset", 3);
        ffoa = -1.0;
    }
}

void Presentation::setTrimModeRecord(uint32_t configuration, const tavrel_storage_trim_mode_record& record)
{
    trimModes[configuration] = record;
}

const tavrel_storage_trim_mode_record* Presentation::getTrimModeRecord(uint32_t configuration) const
{
    const auto it = trimModes.find(configuration);
    return it == trimModes.end() ? nullptr : &it->second;
}

// ---- audio ----

void Presentation::openAudioFile()
{
    // "_none_" in the file name marks a presentation without audio.
    if (audioPath.filename().string().find("_none_") != std::string::npos) {
        sampleRate = 48000.0;
        return;
    }
    log("opening audio file, expected channel count = " + std::to_string(channels.size()), 5);
    if (existsButIsNotRegular(audioPath)) {
        log("The audio file is not a regular file: " + audioPath.string(), 2);
        TAVREL_THROW(AudioStorage::FileException());
    }
    audioWritable = readWrite && isInsideDirectory(audioPath);
    audioFile = std::make_shared<CafFile>(sys, audioPath, audioWritable ? "r+b" : "rb");
    audioFile->seek(0);
    sampleRate = audioFile->getSampleRate();
    if (audioFile->getChannelCount() != channels.size())
        fail<InvalidFormatException>("Mismatched channel count between presentation and audio file");
}

template <>
std::vector<int32_t*>& Presentation::channelPointers<int32_t>()
{
    return intPointers;
}

template <>
std::vector<float*>& Presentation::channelPointers<float>()
{
    return floatPointers;
}

template <class T>
uint64_t Presentation::readAudioT(T** buffers, uint64_t offset_, uint64_t frames, uint64_t bufferCount,
                                  const std::vector<uint32_t>& channelMap)
{
    try {
        if (!audioFile) {
            log("Trying to read a non properly loaded printmaster", 2);
            return 0;
        }
        if (bufferCount < channels.size() || !buffers) {
            log("Bad buffer channel count", 2);
            return 0;
        }
        if (!channelMap.empty() && channelMap.size() < channels.size()) {
            log("Bad buffer channel map", 2);
            return 0;
        }
        std::vector<T*>& pointers = channelPointers<T>();
        pointers.resize(channels.size());
        for (size_t i = 0; i < channels.size(); ++i) {
            const uint64_t index = channelMap.empty() ? channelIds[i] : channelMap[i];
            if (index >= bufferCount || !buffers[index]) {
                log("Bad buffer channel index " + std::to_string(index) + " for channel " + std::to_string(i), 2);
                return 0;
            }
            pointers[i] = buffers[index] + offset_;
        }
        if constexpr (std::is_same<T, float>::value)
            return audioFile->readFloat(pointers.data(), frames);
        else
            return audioFile->readInt(pointers.data(), frames);
    } catch (...) {
        log("Exception thrown during audio read: " + currentExceptionText(), 2);
        return 0;
    }
}

uint64_t Presentation::readAudio(int32_t** buffers, uint64_t offset_, uint64_t frames, uint64_t bufferCount,
                                 const std::vector<uint32_t>& channelMap)
{
    return readAudioT(buffers, offset_, frames, bufferCount, channelMap);
}

uint64_t Presentation::readAudio(float** buffers, uint64_t offset_, uint64_t frames, uint64_t bufferCount,
                                 const std::vector<uint32_t>& channelMap)
{
    return readAudioT(buffers, offset_, frames, bufferCount, channelMap);
}

template <class T>
bool Presentation::writeAudioT(T** buffers, uint64_t frames, uint64_t bufferCount,
                               const std::vector<uint32_t>& channelMap, uint64_t offset_, bool useChannelIds,
                               const char* failure)
{
    try {
        if (!audioFile) {
            log("Trying to write a non properly loaded printmaster", 2);
            return false;
        }
        if (!audioWritable) {
            log("The audio file is not open for writing: " + audioPath.string(), 2);
            return false;
        }
        if (!buffers || (!useChannelIds && !channelMap.empty() && channelMap.size() < channels.size())) {
            log("Bad buffer channel map", 2);
            return false;
        }
        std::vector<T*>& pointers = channelPointers<T>();
        pointers.resize(channels.size());
        for (size_t i = 0; i < channels.size(); ++i) {
            const uint64_t index = useChannelIds ? channelIds[i] : channelMap.empty() ? i : channelMap[i];
            if (index >= bufferCount || !buffers[index]) {
                log("Bad buffer channel index " + std::to_string(index) + " for channel " + std::to_string(i), 2);
                return false;
            }
            pointers[i] = buffers[index] + offset_;
        }
        uint64_t written;
        if constexpr (std::is_same<T, float>::value)
            written = audioFile->writeFloat(pointers.data(), frames);
        else
            written = audioFile->writeInt(pointers.data(), frames);
        samplesWritten += frames;
        return written == frames;
    } catch (...) {
        log(failure + currentExceptionText(), 2);
        return false;
    }
}

bool Presentation::writeAudio(int32_t** buffers, uint64_t frames, uint64_t bufferCount,
                              const std::vector<uint32_t>& channelMap, uint64_t offset_, bool useChannelIds)
{
    return writeAudioT(buffers, frames, bufferCount, channelMap, offset_, useChannelIds,
                       "Exception thrown during audio write: ");
}

bool Presentation::writeAudio(float** buffers, uint64_t frames, uint64_t bufferCount,
                              const std::vector<uint32_t>& channelMap, uint64_t offset_, bool useChannelIds)
{
    return writeAudioT(buffers, frames, bufferCount, channelMap, offset_, useChannelIds,
                       "Error during writing of audio: ");
}

uint64_t Presentation::seekAudio(uint64_t frame) { return audioFile ? audioFile->seek(frame) : 0; }

uint64_t Presentation::getSampleCount() const { return audioFile ? audioFile->getSampleCount() : 0; }

uint32_t Presentation::getSampleFormat() const { return audioFile ? audioFile->getSampleFormat() : 0; }

// ---- recording ----

// The new event file is written beside the old one and renamed over it when recording ends, so a
// cancelled or failed flush leaves the previous file in place.
std::filesystem::path Presentation::pendingMetadataPath() const
{
    return withSuffix(metadataPath, pendingMetadataSuffix.c_str());
}

void Presentation::takeFinishedEventFile(const std::filesystem::path& to)
{
    if (!metadataPending)
        return;
    if (workingFiles.willMake)
        workingFiles.willMake({to});
    std::filesystem::rename(pendingMetadataPath(), to);
    metadataPending = false;
}

std::filesystem::path Presentation::pendingAudioPath() const { return withSuffix(audioPath, ".writing"); }

bool Presentation::recordArm(bool arm)
{
    if (arm == recording)
        return true;
    if (arm) {
        log("recordArm - beginning recording", 5);
        if (!isInsideDirectory(metadataPath))
            fail<FileIoException>("Refusing to write a metadata file outside the master's folder: " +
                                  metadataPath.string());
        if (!audioFile) {
            if (!isInsideDirectory(audioPath))
                fail<FileIoException>("Refusing to write an audio file outside the master's folder: " +
                                      audioPath.string());
            // A file of that name (an older master's) stays until the new master is complete.
            log("creating audio file, channel count = " + std::to_string(channels.size()), 5);
            // Working files are made exclusively, never through a link, never over anything.
            std::string error;
            if (!working_name_free(pendingAudioPath(), error))
                fail<FileIoException>("Failed to create " + pendingAudioPath().string() + ": " + error);
            if (workingFiles.willMake)
                workingFiles.willMake({pendingAudioPath()});
            audioFile = std::make_shared<CafFile>(sys, pendingAudioPath(), unsigned(channels.size()), sampleRate,
                                                  readWrite ? "w+bx" : "wbx");
            audioWritable = true;
            audioPending = true;
            if (workingFiles.made)
                workingFiles.made(pendingAudioPath());
        }
        if (metadataPending) {
            removeWorkingFile(pendingMetadataPath());
            metadataPending = false;
        }
        // A stream left failed by an earlier recording must not throw before it is reopened.
        metadataStream.exceptions(std::ios::goodbit);
        if (metadataStream.is_open())
            metadataStream.close();
        metadataStream.clear();
        metadataStream.exceptions(std::ios::failbit | std::ios::badbit);
        metadataStream.imbue(std::locale::classic());
        {
            if (workingFiles.willMake)
                workingFiles.willMake({pendingMetadataPath()});
            std::string error;
            const int fd = create_working_file(pendingMetadataPath(), error);
            if (fd < 0)
                fail<FileIoException>("Failed to create " + pendingMetadataPath().string() + ": " + error);
            // The file just made exclusively, opened again through its descriptor, not its name:
            // a link put at the name in between plays no part.
            try {
                metadataStream.open("/proc/self/fd/" + std::to_string(fd),
                                    std::ios::binary | std::ios::in | std::ios::out);
            } catch (...) {
                ::close(fd);
                throw;
            }
            closeMetadataFd();
            metadataFd = fd;
            if (workingFiles.made)
                workingFiles.made(pendingMetadataPath());
        }
        metadataStream.precision(7);
        metadataFile = std::make_shared<PresentationMetadataFile>(sys, sampleRate);
        metadataFile->writeHeader(metadataStream);
        samplesWritten = 0;
        recording = true;
        return true;
    }

    finishRecording();
    commitFiles();
    return true;
}

void Presentation::finishRecording()
{
    if (!recording)
        return;
    log("recordArm - ending recording", 5);
    if (audioFile)
        audioFile->sync();
    metadataFile->writeEventsEnd(metadataStream);
    if (metadataStream.is_open()) {
        metadataStream.flush();
        metadataStream.close();
    }
    // On disk before a save names it, as the audio is.
    int synced;
    do {
        synced = metadataFd < 0 ? 0 : ::fsync(metadataFd);
    } while (synced != 0 && errno == EINTR);
    const int reason = errno;
    closeMetadataFd();
    if (synced != 0)
        fail<FileIoException>("Failed to sync " + pendingMetadataPath().string() + ": " + std::strerror(reason));
    recording = false;
    metadataPending = true;
}

void Presentation::syncAudio()
{
    if (audioFile)
        audioFile->sync();
}

void Presentation::closeMetadataFd() noexcept
{
    if (metadataFd >= 0)
        ::close(metadataFd);
    metadataFd = -1;
}

void Presentation::commitFiles(bool replace)
{
    auto move = [replace](const std::filesystem::path& from, const std::filesystem::path& to) {
        if (replace)
            std::filesystem::rename(from, to);
        else if (!rename_no_replace(from, to))
            throw std::filesystem::filesystem_error("rename", from, to, std::error_code(errno, std::generic_category()));
    };
    if (workingFiles.willMake) {
        std::vector<std::filesystem::path> names;
        if (audioPending)
            names.push_back(audioPath);
        if (metadataPending)
            names.push_back(nextMetadataPath.empty() ? metadataPath : nextMetadataPath);
        if (!names.empty())
            workingFiles.willMake(names);
    }
    if (audioPending) {
        move(pendingAudioPath(), audioPath);
        audioPending = false;
    }
    if (metadataPending) {
        move(pendingMetadataPath(), nextMetadataPath.empty() ? metadataPath : nextMetadataPath);
        metadataPending = false;
    }
}

void Presentation::adoptNextEventFile()
{
    if (nextMetadataPath.empty())
        return;
    metadataPath = nextMetadataPath;
    nextMetadataPath.clear();
}

std::vector<std::filesystem::path> Presentation::filesToCommit() const
{
    std::vector<std::filesystem::path> files;
    if (audioPending)
        files.push_back(pendingAudioPath());
    if (metadataPending)
        files.push_back(pendingMetadataPath());
    return files;
}

void Presentation::cancelRecording() noexcept
{
    if (!recording && !metadataPending)
        return;
    try {
        metadataStream.exceptions(std::ios::goodbit);
        if (metadataStream.is_open())
            metadataStream.close();
        metadataStream.clear();
        closeMetadataFd();
        removeWorkingFile(pendingMetadataPath());
    } catch (...) {
        log("Failed to end an abandoned recording: " + currentExceptionText(), 2);
    }
    recording = false;
    metadataPending = false;
}

bool Presentation::writeEvent(const ChannelState& event, bool forceWrite)
{
    if (!recording || !metadataFile) {
        log("Event written while not recording", 2);
        return false;
    }
    bool isBed = false;
    for (const ChannelRecord& r : channels) {
        if (r.id == event.id) {
            isBed = r.kind == 1;
            break;
        }
    }
    return metadataFile->writeEvent(metadataStream, event, isBed, forceWrite);
}

bool Presentation::readEvents(ProgressCallback progress, void* context,
                              const std::function<void(const ChannelState&)>& sink)
{
    if (existsButIsNotRegular(metadataPath))
        fail<FileIoException>("The metadata file is not a regular file: " + metadataPath.string());
    std::ifstream in(metadataPath);
    if (!in)
        fail<FileIoException>("Failed to open metadata file: " + metadataPath.string());
    in.imbue(std::locale::classic());
    metadataFile = std::make_shared<PresentationMetadataFile>(sys, 0.0);
    metadataFile->setFileName(metadataPath.string());
    metadataFile->shareLimitNotes(limitNotes);
    bool result = false;
    try {
        if (metadataFile->startReadingEvents(in, progress, context)) {
            result = true;
            ChannelState state;
            uint64_t count = 0;
            while (metadataFile->readNextEvent(state)) {
                // Asking the stream where it stands costs a system call: not for every event.
                if (++count % 4096 == 0 && !metadataFile->updateReadProgress())
                    break;
                sink(state);
            }
            metadataFile->updateReadProgress();
            metadataFile->finishReadingEvents();
        }
    } catch (const PresentationMetadataFile::Exception&) {
        metadataFile->finishReadingEvents();
        TAVREL_THROW(InvalidFormatException());
    } catch (...) {
        metadataFile->finishReadingEvents();
        throw;
    }
    in.close();
    if (metadataFile->getSampleRate() != sampleRate)
        fail<InvalidFormatException>(sampleRateMismatchText(metadataFile->getSampleRate(), sampleRate, metadataPath));
    return result;
}

Presentation::EventReader::EventReader(const Presentation& presentation, const std::filesystem::path& path)
    : presentation_(presentation), file_(presentation.sys, 0.0)
{
    // A pipe or device named as the event file would block the open for ever.
    if (existsButIsNotRegular(path))
        presentation.fail<FileIoException>("The metadata file is not a regular file: " + path.string());
    // The event file's reader reads large blocks of its own: the stream needs no buffer.
    in_.rdbuf()->pubsetbuf(nullptr, 0);
    in_.open(path, std::ios::binary);
    if (!in_)
        presentation.fail<FileIoException>("Failed to open metadata file: " + path.string());
    in_.imbue(std::locale::classic());
    file_.setFileName(path.string());
    file_.shareLimitNotes(presentation.limitNotes);
    try {
        hasEvents_ = file_.startReadingEvents(in_, nullptr, nullptr);
    } catch (const PresentationMetadataFile::Exception&) {
        TAVREL_THROW(InvalidFormatException());
    }
    if (file_.getSampleRate() != presentation.sampleRate)
        presentation.fail<InvalidFormatException>(
            sampleRateMismatchText(file_.getSampleRate(), presentation.sampleRate, path));
    ended_ = !hasEvents_;
}

bool Presentation::EventReader::next(ChannelState& out)
{
    const ChannelState* state = next();
    if (!state)
        return false;
    out.takeRead(*state);
    return true;
}

const ChannelState* Presentation::EventReader::next()
{
    // A damaged file stays damaged for every later read, never looks like its end.
    if (failed_)
        TAVREL_THROW(InvalidFormatException());
    if (ended_)
        return nullptr;
    try {
        if (const ChannelState* state = file_.readNextEventState())
            return state;
    } catch (const PresentationMetadataFile::Exception&) {
        failed_ = true;
        TAVREL_THROW(InvalidFormatException());
    }
    if (in_.bad())
        presentation_.fail<FileIoException>("Failed to read metadata file: " + presentation_.metadataPath.string());
    ended_ = true;
    return nullptr;
}

void Presentation::EventReader::restore(const PresentationMetadataFile::ReadPosition& saved)
{
    file_.restoreReadPosition(saved);
    ended_ = !hasEvents_;
    failed_ = false;
}

std::unique_ptr<Presentation::EventReader> Presentation::openEventReader() const
{
    return std::make_unique<EventReader>(*this, metadataPath);
}

std::unique_ptr<Presentation::EventReader> Presentation::openRecordedEventReader()
{
    if (!recording)
        fail<FileIoException>("No recording to read back");
    metadataStream.flush();
    return std::make_unique<EventReader>(*this, pendingMetadataPath());
}

bool isValidUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra;
        uint32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, code = c & 0x07;
        } else {
            return false;
        }
        if (text.size() - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            code = code << 6 | (d & 0x3F);
        }
        static constexpr uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (code < minimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace tavrel_storage
