/*
 * Carries an error code with its arguments and reads text arguments back by position, either
 * throwing or returning an empty optional when there is no such text.
 */
#include "engine/BackEndError.h"

#include <stdexcept>
#include <utility>

namespace Orvane {
namespace Vantor {

BackEndError::Argument::Argument(std::string text) : tag_('s'), text_(std::move(text)) {}

// A null pointer becomes empty text, since building a std::string from null is undefined.
BackEndError::Argument::Argument(const char* text) : tag_('s'), text_(text ? text : "") {}

BackEndError::BackEndError(uint32_t code, std::vector<Argument>&& arguments)
    : code(code), arguments(std::move(arguments))
{
}

std::string BackEndError::argument(std::size_t index) const
{
    if (index >= arguments.size())
        throw std::out_of_range("invalid vector<T> subscript");
    // std::out_of_range derives from std::logic_error, so a caller telling the two apart must
    // catch out_of_range first.
    if (!arguments[index].isText())
        throw std::logic_error("Value can't be converted to string");
    return arguments[index].text();
}

std::optional<std::string> BackEndError::findArgument(std::size_t index) const
{
    if (index >= arguments.size() || !arguments[index].isText())
        return std::nullopt;
    return arguments[index].text();
}

}  // namespace Vantor
}  // namespace Orvane
