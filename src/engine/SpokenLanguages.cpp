/*
 * Translates between language names and language codes through one constant table, and searches
 * the names for a typed query. The table is a map keyed by name, so every listing and search runs
 * in byte order of the names. Lookups by name are direct, while lookups by code walk the table and
 * take the first match. The two plain lookups fall back to English, whereas
 * canonicalLanguageCode() returns an empty string for an unknown code.
 */
#include "engine/SpokenLanguages.h"

#include <map>

namespace Orvane {
namespace Vantor {

namespace {

using LanguageTable = std::map<std::string, std::string>;

// Display name -> RFC 5646 code. Names are the program's own texts, compared byte by byte.
const LanguageTable& table()
{
    // Keys must be unique, since a map keeps only one entry per name. The names are also what
    // languageCodeForName() expects, so changing the spelling of one makes lookups with the old
    // text fall back to "en".
    static const LanguageTable languages = {
        {"Acoli", "ach"},
        {"Afrikaans", "af"},
        {"Albanian", "sq"},
        {"Arabic", "ar"},
        {"Arabic (Egypt)", "ar-EG"},
        {"Arabic (Lebanon)", "ar-LB"},
        {"Arabic (UAE)", "ar-AE"},
        {"Aramaic", "arc"},
        {"Armenian", "hy"},
        {"Azerbaijani", "az"},
        {"Bambara", "bm"},
        {"Bashkir", "ba"},
        {"Belarusian", "be"},
        {"Bengali", "bn"},
        {"Bosnian", "bs"},
        {"Bulgarian", "bg"},
        {"Burmese", "my"},
        {"Catalan", "ca"},
        {"Chechen", "ce"},
        {"Cheyenne", "chy"},
        {"Chinese (Cantonese)", "yue"},
        {"Chinese (Mandarin)", "cmn"},
        {"Chinese (Taiwanese Mandarin)", "cmn-TW"},
        {"Croatian", "hr"},
        {"Czech", "cs"},
        {"Danish", "da"},
        {"Dinka", "din"},
        {"Dutch", "nl"},
        {"Dzongkha", "dz"},
        {"Efik", "efi"},
        {"Elamite", "elx"},
        {"English", "en"},
        {"English (Australian)", "en-AU"},
        {"English (UK)", "en-GB"},
        {"English (US)", "en-US"},
        {"Esperanto", "eo"},
        {"Estonian", "et"},
        {"Faroese", "fo"},
        {"Farsi (Afghan, Dari)", "fa-AF"},
        {"Farsi (Persian)", "fa"},
        {"Filipino", "fil"},
        {"Finnish", "fi"},
        {"Flemish", "vls"},
        {"French", "fr"},
        {"French-Canadian", "fr-CA"},
        {"Gaelic", "ga"},
        {"Georgian", "ka"},
        {"German", "de"},
        {"German (Austrian)", "de-AT"},
        {"Greek", "el"},
        {"Gujarati", "gu"},
        {"Hawaiian", "haw"},
        {"Hebrew", "he"},
        {"Hindi", "hi"},
        {"Hungarian", "hu"},
        {"Icelandic", "is"},
        {"Indonesian", "id"},
        {"Inuktitut", "iu"},
        {"Italian", "it"},
        {"Jamaican Patois", "jam"},
        {"Japanese", "ja"},
        {"Javanese", "jv"},
        {"Kannada", "kn"},
        {"Kazakh", "kk"},
        {"Khmer (Cambodian)", "km"},
        {"Kikuyu", "ki"},
        {"Kinyarwanda", "rw"},
        {"Kirghiz", "ky"},
        {"Korean", "ko"},
        {"Kurdish", "ku"},
        {"Lango (Uganda)", "laj"},
        {"Latin", "la"},
        {"Latvian", "lv"},
        {"Lingala", "ln"},
        {"Lithuanian", "lt"},
        {"Luxembourgish", "lb"},
        {"Maasai (Masai)", "mas"},
        {"Macedonian", "mk"},
        {"Malagasy", "mg"},
        {"Malay", "ms"},
        {"Malayalam", "ml"},
        {"Maltese", "mt"},
        {"Marathi", "mr"},
        {"Maya", "myn"},
        {"Mende", "men"},
        {"Mongolian", "mn"},
        {"Nepali", "ne"},
        {"Newari", "new"},
        {"Norwegian", "no"},
        {"Norwegian (Bokmål)", "nb"},
        {"Norwegian (Nynorsk)", "nn"},
        {"Pashtu (Pashto, Pushto)", "ps"},
        {"Polish", "pl"},
        {"Portuguese", "pt"},
        {"Portuguese (Brazilian)", "pt-BR"},
        {"Punjabi", "pa"},
        {"Romanian", "ro"},
        {"Romansh", "rm"},
        {"Romany", "rom"},
        {"Russian", "ru"},
        {"Sami", "smi"},
        {"Sanskrit", "sa"},
        {"Scottish Gaelic", "gd"},
        {"Serbian", "sr"},
        {"Sinhala", "si"},
        {"Slovak", "sk"},
        {"Slovenian", "sl"},
        {"Somali", "so"},
        {"Songhai", "son"},
        {"Spanish", "es"},
        {"Spanish (Argentinian)", "es-AR"},
        {"Spanish (Castilian)", "es-ES"},
        {"Spanish (Chilean)", "es-CL"},
        {"Spanish (Latin American)", "es-419"},
        {"Spanish (Mexican)", "es-MX"},
        {"Swahili", "sw"},
        {"Swedish", "sv"},
        {"Swiss-German", "gsw"},
        {"Tagalog", "tl"},
        {"Taiwanese (Hokkien, Min Nan)", "nan"},
        {"Tamashek", "tmh"},
        {"Tamil", "ta"},
        {"Telugu", "te"},
        {"Thai", "th"},
        {"Tibetan", "bo"},
        {"Tonga", "to"},
        {"Turkish", "tr"},
        {"Tuvan", "tyv"},
        {"Ugaritic", "uga"},
        {"Ukranian", "uk"},
        {"Urdu", "ur"},
        {"Vietnamese", "vi"},
        {"Welsh", "cy"},
        {"Wolof", "wo"},
        {"Xhosa", "xh"},
        {"Yiddish", "yi"},
        {"Zapotec", "zap"},
        {"Zulu", "zu"},
    };
    return languages;
}

// Only A to Z change, like the C library's tolower in the "C" locale.
std::string lowered(std::string text)
{
    // Bytes outside A to Z stay as they are, including those of the å in "Norwegian (Bokmål)". The
    // length never changes, so a position in the lowered text is valid in the original too.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Everything else separates words for filterLanguageNames(): spaces, brackets, hyphens, and also
// the bytes of non-ASCII letters.
bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Builds the table before main, so no thread ever races on its construction.
[[maybe_unused]] const bool kTableBuilt = !table().empty();

}  // namespace

// Sorted by name, because that is the map's order.
std::vector<std::string> languageNames()
{
    std::vector<std::string> names;
    names.reserve(table().size());
    for (const auto& entry : table())
        names.push_back(entry.first);
    return names;
}

// In the order of the names, not of the codes, so entry i here belongs to entry i of
// languageNames(): "Acoli" and "ach" both come first.
std::vector<std::string> languageCodes()
{
    std::vector<std::string> codes;
    codes.reserve(table().size());
    for (const auto& entry : table())
        codes.push_back(entry.second);
    return codes;
}

// Ignores ASCII case and keeps the table's order. An empty query is found at position 0 of each
// name and so returns them all.
std::vector<std::string> filterLanguageNames(std::string query)
{
    const std::string q = lowered(std::move(query));
    std::vector<std::string> result;
    for (const auto& entry : table()) {
        // For "man", "Chinese (Mandarin)" matches at 9, right after the bracket; "German" has it
        // at 3, after an r, and is left out.
        const std::size_t p = lowered(entry.first).find(q);
        if (p == std::string::npos)
            continue;
        // Only the first occurrence counts, and it must start a word.
        if (p == 0 || !isAsciiLetter(entry.first[p - 1]))
            result.push_back(entry.first);
    }
    return result;
}

// The comparison is exact, case included: "en-US" gives "English (US)", but "en-us" finds nothing
// and gives "English". A caller cannot tell that fallback from a real "en".
std::string languageNameForCode(const std::string& code)
{
    for (const auto& entry : table()) {
        if (entry.second == code)
            return entry.first;
    }
    return "English";
}

// The name must match the table exactly, case and brackets included; anything else yields "en".
std::string languageCodeForName(std::string name)
{
    const auto found = table().find(name);
    return found != table().end() ? found->second : "en";
}

// Restores the table's spelling of a code typed in any case: "EN-us" becomes "en-US". The empty
// result for an unknown code lets a caller tell it from English, which languageNameForCode() does
// not.
std::string canonicalLanguageCode(std::string code)
{
    if (code.empty())
        return std::string();
    const std::string wanted = lowered(std::move(code));
    for (const auto& entry : table()) {
        // Both sides are lowered because codes in the table carry capitals in their region part,
        // as in "pt-BR".
        if (lowered(entry.second) == wanted)
            return entry.second;
    }
    return std::string();
}

}  // namespace Vantor
}  // namespace Orvane
