#pragma once
// A frame as one JSON object on one line, as the monitor's --json output and
// the HTTP frame stream give it:
//
//   {"time":"12:00:01.204","timestamp":"1767528001.204000","id":"0x180",
//    "length":7,"data":"62 01 fa 00 0c 00 32","decoded":true,"sender":"0x180",
//    "receiver":"0x301","type":"answer","type_number":2,"form":"extended",
//    "element":"AUSSENTEMP","index":12,"raw":50,"value":"5.0"}
//
// (one line in truth). A frame without a time has null for both times; a
// remote request adds "remote":true, an error frame "error_frame":true. A
// frame that is no telegram, or every frame when raw is asked for, ends with
// "decoded":false. A read's "value" is null.
#include <string>

#include "can/BusTap.h"
#include "values/FrameDescription.h"

// when: the frame's time, or nullptr for none.
std::string FrameJson(const FrameDescription& frame, const WallTime* when, bool raw = false);
