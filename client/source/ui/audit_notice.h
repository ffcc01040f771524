#pragma once

// Tells the operator, once per missing table and run, that a trace table
// (audit_trail) does not exist, so that the work goes on without its trace
// but not silently. The box opens from the event loop after the service
// call has finished, never inside its transaction. UI thread only.
namespace audit_notice {

void install();

}  // namespace audit_notice
