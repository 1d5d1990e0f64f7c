// Whether an ICC profile behaves: Little CMS reads many a profile whose curves
// make nonsense of every picture (a gamma of 0 makes all of it white; a
// falling or zigzag curve, a parametric curve that divides by zero, zero
// colorants or a zero white point). Such a profile is tried on probe colours
// before any picture goes through it: grey from black to white must light up
// (each ink, for CMYK, darken) step by step, every value must be finite, and
// RGB and grey must come back from L*a*b* where they went in. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct _cmsContext_struct;

// Empty when the profile (an open cmsHPROFILE of `context`) behaves, or
// what it does wrong, to follow "its ICC profile" in a notice. Profiles of
// other spaces than RGB, grey and CMYK are not probed here.
std::string profileMisbehaviour(_cmsContext_struct* context, void* profile);

// The same for the profile's bytes, in a context of its own; a profile Little
// CMS cannot read is no concern here (the readers say so themselves).
std::string profileBytesMisbehaviour(const std::uint8_t* profile, std::size_t size);
