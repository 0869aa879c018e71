#pragma once

#include "storage/FocusAppInfo.h"

namespace corvane {

/// The agent's focus record: the same record and JSON form that Corvane reads.
using Info = FocusAppInfo;

}  // namespace corvane
