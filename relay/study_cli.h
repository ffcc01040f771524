#pragma once

#include "relay/relay_config.h"

#include <QStringList>
#include <QTextStream>

// The engineer's study commands of spc-relay:
//
//   study create --code CODE --name NAME --operators N --parts N --trials N
//                [--dev-id ID] [--dev-name NAME] [--unit UNIT]
//                [--usl X] [--lsl X] [--guard-band --usl-guard X --lsl-guard X]
//   study add-operator --code CODE --id OPERATOR_ID --name OPERATOR_NAME
//   study issue-pin --code CODE --id OPERATOR_ID
//   study list
//   study report --code CODE [--format text|json|html] [--output FILE]
//                [--alpha-interaction A]   (interaction pooled when p > A; 0.05)
//   study export --code CODE --output FILE.csv
//
// Each takes --test to work on the _TEST tables. A PIN is printed once, when
// it is issued, and kept only as a digest. A report of a study that is not
// complete is refused (exit 1, the message counts the empty cells); the
// export writes whatever is registered. Returns the exit code.
namespace study_cli {

int run(const RelayConfig& cfg, const QStringList& args, QTextStream& out, QTextStream& err);

QString usage();

}  // namespace study_cli
