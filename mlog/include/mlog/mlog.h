// The logging library: levels, records, layouts, tags, sinks and the
// process-wide logging system. Program code includes "mlog/Log.h".
#pragma once

#include "mlog/LoggingSystem.h"
#include "mlog/format.h"
#include "mlog/format_provider.h"
#include "mlog/level.h"
#include "mlog/log_value.h"
#include "mlog/module_logger.h"
#include "mlog/record_stream.h"
#include "mlog/sink.h"
#include "mlog/tags.h"
