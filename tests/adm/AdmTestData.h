#pragma once

// Descriptions and documents shared by the ADM tests.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "adm/AdmModel.h"
#include "adm/AdmXmlWriter.h"

namespace adm_test {

// One 5.1 bed (channels 0..5) and one object (channel 6), 24 frames of 2000 samples at 48 kHz.
inline tavrel_storage_adm::AdmDescription bedAndObject()
{
    using namespace tavrel_storage_adm;
    AdmDescription d;
    d.reset(48000.0, 24);
    d.start = "00:00:00.00000";
    d.end = d.duration = "00:00:01.00000";
    AdmDescription::Bed bed;
    bed.objectID = "AO_1001";
    const char* labels[] = {"L", "R", "C", "LFE", "Ls", "Rs"};
    for (int i = 0; i < 6; ++i)
        bed.channels.push_back({"ATU_0000000" + std::to_string(i + 1), labels[i]});
    d.beds.push_back(bed);
    d.objects.push_back({"AO_1007", "ATU_00000007", "", "", "00:00:00.00000", "00:00:01.00000"});
    return d;
}

// The document the writer makes for a description, in the calling order of the IMF helper.
inline std::string writeDocument(const tavrel_storage_adm::AdmDescription& d)
{
    using namespace tavrel_storage_adm;
    std::ostringstream out;
    AdmXmlWriter writer(d);
    writer.writeHead(out);
    for (const AdmDescription::Object& object : d.objects) {
        writer.writeObjectChannelFormatHead(object.trackUID);
        writer.beginObjectBlock(object.trackUID, "00:00:00.00000", d.duration);
        writer.writeObjectBlockContent();
        writer.endObjectChannelFormat();
    }
    writer.writeTail();
    return out.str();
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string dataPath(const char* name)
{
    return std::string(VANTOR_SOURCE_DIR) + "/tests/adm/data/" + name;
}

inline bool haveXmllint()
{
    return std::system("xmllint --version >/dev/null 2>&1") == 0;
}

// Runs xmllint (no network) over a document with extra arguments; true when it exits with 0.
// `output`, when given, receives what it prints.
inline bool runXmllint(const std::string& document, const std::string& arguments, std::string* output = nullptr)
{
    char path[] = "/tmp/adm_xmllint_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    close(fd);
    std::ofstream(path, std::ios::binary) << document;
    const std::string printed = std::string(path) + ".out";
    const std::string command =
        "xmllint --nonet " + arguments + " " + path + " >" + printed + " 2>/dev/null";
    const int status = std::system(command.c_str());
    if (output)
        *output = readFile(printed);
    std::remove(path);
    std::remove(printed.c_str());
    return status == 0;
}

// True when xmllint finds the document well-formed.
inline bool xmllintAccepts(const std::string& document)
{
    return runXmllint(document, "--noout");
}

// The string value of an XPath expression (no single quotes in it) as xmllint reads the document.
inline bool xmllintString(const std::string& document, const std::string& xpath, std::string& value)
{
    if (!runXmllint(document, "--xpath 'string(" + xpath + ")'", &value))
        return false;
    if (!value.empty() && value.back() == '\n')
        value.pop_back();
    return true;
}

}  // namespace adm_test
