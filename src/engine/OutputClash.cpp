// Where an output master goes, the name its format needs, and the check that it never writes
// over a file of its input.

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "engine/ConversionEngine.h"
#include "rules/FolderRules.h"

namespace Orvane {
namespace Vantor {

namespace fs = std::filesystem;

namespace {

// Whether a writer of the output master named `name` may create or replace a file of this name
// in the output's folder, working names included. Every file of a master file or a track file
// starts with the master's whole name and "."; a print master adds its stem's ".ovmd" sidecar and
// the audio and event files named from its stem and "_".
bool isOutputName(const std::string& file, const std::string& name, OutputFormat format)
{
    auto startsWith = [&file](const std::string& prefix) { return file.compare(0, prefix.size(), prefix) == 0; };
    if (file == name || startsWith(name + "."))
        return true;
    if (format != OutputFormat::Rpl)
        return false;
    const std::string stem = fs::u8path(name).stem().u8string();
    return startsWith(stem + "_") || file == stem + ".ovmd" || startsWith(stem + ".ovmd.");
}

// Absolute, with the links of the existing part resolved; the path as given when that fails.
fs::path resolved(const fs::path& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec)
        return path.lexically_normal();
    const fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

using FileId = std::pair<dev_t, ino_t>;

bool fileId(const fs::path& path, FileId& id)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

// What a master of the format is called in messages.
const char* formatDescription(OutputFormat format)
{
    switch (format) {
    case OutputFormat::MasterFile: return "an OTMF master file";
    case OutputFormat::Rpl: return "an RPL print master";
    case OutputFormat::AdmBwf: return "an ADM BWF file";
    case OutputFormat::ImfIab: return "an IMF IAB track file";
    default: return "no output format";
    }
}

// The metadata file a master keeps beside its file: "x.tavrel.ovmd" for an OTMF master file
// x.tavrel, "x.ovmd" for a print master x.rpl; none for the other formats.
fs::path sidecarOf(const fs::path& file, OutputFormat format)
{
    fs::path sidecar = file;
    if (format == OutputFormat::MasterFile)
        sidecar += ".ovmd";
    else if (format == OutputFormat::Rpl)
        sidecar.replace_extension(".ovmd");
    else
        sidecar.clear();
    return sidecar;
}

}  // namespace

std::string outputFileExtension(OutputFormat format)
{
    return fs::u8path(defaultOutputFileName(format)).extension().u8string();
}

OutputFormat outputFormatOfName(const std::string& path)
{
    std::string extension = fs::u8path(path).extension().u8string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (OutputFormat f : {OutputFormat::MasterFile, OutputFormat::Rpl, OutputFormat::AdmBwf, OutputFormat::ImfIab})
        if (!extension.empty() && outputFileExtension(f) == extension)
            return f;
    return OutputFormat::Invalid;
}

std::string outputMasterPath(const std::string& path, OutputFormat format)
{
    fs::path output = fs::u8path(path);
    std::error_code ec;
    // An existing folder is always a folder to write into, a dot in its name or not; so is a name
    // whose text after the last dot names no output format ("o_29.97").
    if (fs::is_directory(output, ec) || outputFormatOfName(path) == OutputFormat::Invalid)
        output /= defaultOutputFileName(format);
    return output.u8string();
}

std::string resolvedOutputPath(const std::string& file)
{
    const fs::path path = fs::u8path(file);
    return (resolved(path.parent_path().empty() ? fs::path(".") : path.parent_path()) / path.filename()).u8string();
}

std::string outputNameRefusal(const std::string& path, OutputFormat format)
{
    // Readers take a master's format from its extension: a master under another format's name
    // opens as nothing, and writing it would replace that format's master of the same name.
    const OutputFormat named = outputFormatOfName(path);
    if (named == format) {
        // The two formats name their metadata file in two ways: a print master "x.tavrel.rpl" and
        // an OTMF master file "x.tavrel" would share "x.tavrel.ovmd". The one beside keeps its own.
        const fs::path file = fs::u8path(path);
        const fs::path sidecar = sidecarOf(file.filename(), format);
        const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !sidecar.empty() && !ec && it != end; it.increment(ec)) {
            const fs::path other = it->path().filename();
            const OutputFormat owner = outputFormatOfName(other.u8string());
            std::error_code typeError;
            if (owner != format && sidecarOf(other, owner) == sidecar && it->is_regular_file(typeError))
                return "The output " + tavrel_storage::quoted_path(path) + " would replace " +
                       tavrel_storage::quoted_path((folder / sidecar).u8string()) + ", the metadata file of " +
                       formatDescription(owner) + " beside it, " + tavrel_storage::quoted_path(it->path().u8string()) +
                       ". Give the output another name.";
        }
        return std::string();
    }
    const std::string extension = outputFileExtension(format);
    if (named == OutputFormat::Invalid)
        return "The output " + tavrel_storage::quoted_path(path) + " does not end in " + extension +
               ", the extension of the chosen output format (" + formatDescription(format) + ").";
    return "The output " + tavrel_storage::quoted_path(path) + " is named as " + formatDescription(named) + " (" +
           outputFileExtension(named) + "), but the chosen output format is " + formatDescription(format) + " (" +
           extension + "). Name the output with " + extension + ", or choose the " + outputFileExtension(named) +
           " format.";
}

void ConversionEngine::addInputFiles(const std::vector<std::string>& files)
{
    extraInputFiles.insert(extraInputFiles.end(), files.begin(), files.end());
}

bool ConversionEngine::checkOutputAgainstInput(const std::string& path, OutputFormat format)
{
    if (!inputMaster)
        return true;
    std::vector<std::string> inputFiles;
    uint64_t count = 0;
    if (tavrel_storage_get_master_file_list_count(inputMaster, &count) == 0) {
        for (uint64_t i = 0; i < count; ++i) {
            const char* file = tavrel_storage_get_master_file_list_item(inputMaster, i);
            if (file && *file)
                inputFiles.emplace_back(file);
        }
    }
    if (!inputFileName.empty())
        inputFiles.push_back(inputFileName);
    inputFiles.insert(inputFiles.end(), extraInputFiles.begin(), extraInputFiles.end());

    const fs::path output = fs::u8path(path);
    const std::string name = output.filename().u8string();
    const fs::path folder = resolved(output.parent_path().empty() ? fs::path(".") : output.parent_path());
    // The files already in the output's folder under its names, by identity: a hard or symbolic
    // link to an input file is that file.
    std::set<FileId> taken;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        FileId id;
        if (isOutputName(it->path().filename().u8string(), name, format) && fileId(it->path(), id))
            taken.insert(id);
    }
    auto underOutputName = [&](const fs::path& file) {
        return file.parent_path() == folder && isOutputName(file.filename().u8string(), name, format);
    };
    for (const std::string& file : inputFiles) {
        const fs::path given = fs::u8path(file);
        // By the name the input uses and by the file a link leads to.
        const fs::path asNamed =
            resolved(given.parent_path().empty() ? fs::path(".") : given.parent_path()) / given.filename();
        FileId id;
        if (underOutputName(asNamed) || underOutputName(resolved(given)) ||
            (fileId(given, id) && taken.count(id) != 0)) {
            error(BackEndError::ConversionFailed,
                  "The output would overwrite a file of the input master: " + tavrel_storage::quoted_path(file));
            return false;
        }
    }
    return true;
}

}  // namespace Vantor
}  // namespace Orvane
