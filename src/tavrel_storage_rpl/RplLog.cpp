#include "RplLog.h"

namespace tavrel_storage::rpl {

}  // namespace tavrel_storage::rpl
