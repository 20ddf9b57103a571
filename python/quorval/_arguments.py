"""Python arguments turned into what the C functions read, refused when they
would not mean what the caller wrote.

The C side validates nothing: a count is whatever 32-bit int it is handed, an
array whatever memory the pointer reaches. So everything the library would
silently truncate, reinterpret or overrun is refused here, before the call:
fractional or textual counts, complex or textual numbers, lengths that do not
match, grid arrays shaped the other way round, and an output array that
overlaps an input (the kernels read h and t while they write out, so an
overlapping out gives wrong values or NaN).
"""

import ctypes
import math
import warnings
import numbers
import operator

try:
    import numpy
except ImportError:
    numpy = None

INT_MAX = 2**31 - 1
double_p = ctypes.POINTER(ctypes.c_double)


def whole_number(name, value):
    """value as a Python int: an integer, or a float with no fractional part
    (10000.0 or 1e4). A fraction, a bool, a string or a complex is refused:
    int() would truncate or parse them without a word."""
    if isinstance(value, bool) or (numpy is not None and isinstance(value, numpy.bool_)):
        raise TypeError("%s must be an integer, not a bool" % name)
    if value is None:
        raise TypeError("%s is missing: it must be an integer" % name)
    try:
        return operator.index(value)
    except TypeError:
        pass
    if isinstance(value, numbers.Real):
        as_float = float(value)
        if math.isfinite(as_float) and as_float.is_integer():
            return int(as_float)
        raise ValueError("%s = %r is not a whole number" % (name, value))
    raise TypeError("%s must be an integer, not %s" % (name, type(value).__name__))


def flag(name, value):
    """True or False (a numpy bool too); anything else is refused, since a
    string such as "no" would count as true."""
    if isinstance(value, bool) or (numpy is not None and isinstance(value, numpy.bool_)):
        return bool(value)
    raise TypeError("%s must be True or False, not %r" % (name, value))


def count(name, value):
    """A 32-bit signed count for the C side."""
    value = whole_number(name, value)
    if not -INT_MAX - 1 <= value <= INT_MAX:
        raise ValueError("%s = %d does not fit a 32-bit int" % (name, value))
    return ctypes.c_int(value)


def seed_bits(value):
    """The seed's 32 bits, which the library reads as unsigned: any Python
    integer maps onto them modulo 2**32."""
    return whole_number("seed", value) & 0xFFFFFFFF


def seed_argument(value):
    bits = seed_bits(value)
    return ctypes.c_int(bits - 2**32 if bits > INT_MAX else bits)


def _describe(value):
    return type(value).__name__


def _refuse_non_real(name, kind, described):
    if kind == "c":
        raise TypeError("%s is complex; the kernels take real numbers (pass .real if that is "
                        "what you mean)" % name)
    raise TypeError("%s must hold real numbers, not %s" % (name, described))


class Doubles:
    """One argument as a contiguous buffer of doubles for the C side.

    `array` is a float64 numpy array (or a ctypes array without numpy),
    `pointer` its address, `length` its number of values."""

    def __init__(self, array, source=None):
        self.array = array
        self.source = source  # the caller's list that receives an output
        if numpy is not None:
            self.length = array.size
            self.pointer = array.ctypes.data_as(double_p)
        else:
            self.length = len(array)
            self.pointer = ctypes.cast(array, double_p)

    def result(self):
        """The output: in the caller's own array or list when there was one."""
        if self.source is None:
            return self.array if numpy is not None else list(self.array)
        values = self.array.tolist() if numpy is not None else list(self.array)
        self.source[:] = values
        return self.source


# Conversions with numpy.

def real_ndarray(name, values):
    if isinstance(values, (str, bytes)):
        _refuse_non_real(name, "U", "a string")
    array = numpy.asarray(values)
    if array.dtype.kind not in "fiu":
        _refuse_non_real(name, array.dtype.kind, "dtype %s" % array.dtype)
    return array


def _as_doubles(array):
    return numpy.ascontiguousarray(array, dtype=numpy.float64)


def coordinates(name, values):
    """A one-dimensional array of abscissae or grid coordinates."""
    if numpy is None:
        return Doubles(_ctypes_doubles(_real_list(name, values)))
    array = real_ndarray(name, values)
    if array.ndim != 1:
        raise ValueError("%s must be one-dimensional, not shaped %s" % (name, array.shape))
    return Doubles(_as_doubles(array))


def exponents(name, values, shape):
    """h: one number for every point, or one per point in `shape`. A grid's h
    may also be the flat C layout (n_x*n_y values, y varying fastest)."""
    size = _size(shape)
    if numpy is None:
        if isinstance(values, numbers.Real) and not isinstance(values, bool):
            return Doubles(_ctypes_doubles([float(values)] * size))
        values = _real_list(name, values)
        _check_length(name, len(values), size)
        return Doubles(_ctypes_doubles(values))
    array = real_ndarray(name, values)
    if array.ndim == 0:
        return Doubles(numpy.full(size, float(array)))
    if array.shape != shape and array.shape != (size,):
        raise ValueError(_shape_message(name, array.shape, shape))
    return Doubles(_as_doubles(array).reshape(-1))


# The input policy of path() and field() (docs/input.md), the same in the R
# package: a NaN or an infinity is refused wherever it is (it would come back
# as NaN at that point, or poison the remainder's whole field), and so is an
# h outside (0, 1), where the series is no multifractional Brownian motion
# (h <= 0 does not converge as terms are added; h >= 1 has no stationary
# increments).

def _first_fault(array, fault, shape):
    """The index of the first element where `fault` holds, as the caller
    would write it, or None."""
    if numpy is None:
        for i, value in enumerate(array):
            if fault(value):
                return i
        return None
    found = numpy.flatnonzero(fault(numpy.asarray(array)))
    if found.size == 0:
        return None
    if shape is None or len(shape) < 2:
        return int(found[0])
    return tuple(int(i) for i in numpy.unravel_index(found[0], shape))


def _not_finite(values):
    if numpy is None:
        return not math.isfinite(values)
    return ~numpy.isfinite(values)


def _describe_value(value):
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "an infinity (%r)" % value
    return repr(value)


def require_finite(name, array, shape=None):
    """Refuses a NaN or an infinity in `array`, naming where it is."""
    at = _first_fault(array, _not_finite, shape)
    if at is not None:
        value = float(numpy.asarray(array).reshape(shape or -1)[at] if numpy is not None
                      else array[at])
        raise ValueError("%s[%s] is %s: %s must hold finite numbers only"
                         % (name, ", ".join(map(str, at)) if isinstance(at, tuple) else at,
                            _describe_value(value), name))


def _outside_unit_interval(values):
    if numpy is None:
        return not 0.0 < values < 1.0
    return ~((values > 0.0) & (values < 1.0))


# The series alone, as the tool's --series-only, takes any h in [-20, 20]
# (beyond, the damping of the terms could overflow), with a warning outside
# (0, 1).
LOWEST_EXPONENT, HIGHEST_EXPONENT = -20.0, 20.0


def _outside_damping_range(values):
    if numpy is None:
        return not LOWEST_EXPONENT <= values <= HIGHEST_EXPONENT
    return ~((values >= LOWEST_EXPONENT) & (values <= HIGHEST_EXPONENT))


def _value_at(array, shape, at):
    return float(numpy.asarray(array).reshape(shape)[at] if numpy is not None else array[at])


def _index_text(at):
    return ", ".join(map(str, at)) if isinstance(at, tuple) else str(at)


def require_exponents(array, shape, remainder=True):
    """Refuses an h that is not finite or, with the remainder, not within
    (0, 1); for the series alone, one outside [-20, 20], with a warning for
    one outside (0, 1)."""
    require_finite("h", array, shape)
    at = _first_fault(array, _outside_unit_interval, shape)
    if at is None:
        return
    if remainder:
        raise ValueError("h[%s] = %r: h must lie in (0, 1), where the series is a "
                         "multifractional Brownian motion; remainder=False gives the series "
                         "alone" % (_index_text(at), _value_at(array, shape, at)))
    beyond = _first_fault(array, _outside_damping_range, shape)
    if beyond is not None:
        raise ValueError("h[%s] = %r: h must lie in [-20, 20], where the damping of the terms "
                         "cannot overflow" % (_index_text(beyond), _value_at(array, shape, beyond)))
    warnings.warn("h[%s] = %r is outside (0, 1), where the series is not a multifractional "
                  "Brownian motion" % (_index_text(at), _value_at(array, shape, at)),
                  UserWarning, stacklevel=4)


def output(values, shape, inputs):
    """out: zeros when omitted, else the caller's array (accumulated in place)
    or list (written back after the call). It must not overlap an input."""
    if numpy is None:
        if values is None:
            return Doubles(_ctypes_doubles([0.0] * _size(shape)))
        given = _real_list("out", values)
        _check_length("out", len(given), _size(shape))
        return Doubles(_ctypes_doubles(given), source=values if isinstance(values, list)
                       else None)
    if values is None:
        return Doubles(numpy.zeros(shape))
    if isinstance(values, numpy.ndarray):
        if values.dtype.kind == "c":
            _refuse_non_real("out", "c", "")
        faults = [fault for fault, present in (
            ("of dtype %s" % values.dtype, values.dtype != numpy.float64),
            ("not C-contiguous", not values.flags.c_contiguous),
            ("read-only", not values.flags.writeable)) if present]
        if faults:
            raise ValueError("out must be a writable C-contiguous float64 array to accumulate "
                             "into; this one is %s" % ", ".join(faults))
        if values.shape != shape:
            raise ValueError(_shape_message("out", values.shape, shape))
        for name, buffer in inputs:
            if numpy.may_share_memory(values, buffer.array):
                raise ValueError("out overlaps %s: the kernels read %s while they write out, "
                                 "so pass a separate array" % (name, name))
        return Doubles(values)
    array = real_ndarray("out", values)
    if array.shape != shape and array.shape != (_size(shape),):
        raise ValueError(_shape_message("out", array.shape, shape))
    return Doubles(numpy.array(array, dtype=numpy.float64),
                   source=values if isinstance(values, list) else None)


def _shape_message(name, got, wanted):
    message = "%s is shaped %s; this call needs %s" % (name, got, wanted)
    if len(wanted) == 2:
        message += " (or the flat %d values)" % _size(wanted) if name == "h" else ""
        message += ": element [k, l] is the node at (x[k], y[l])"
        if got == wanted[::-1]:
            message += "; it looks transposed"
    return message


def _size(shape):
    size = 1
    for extent in shape:
        size *= extent
    return size


def _check_length(name, length, expected):
    if length != expected:
        raise ValueError("%s has %d values, expected %d" % (name, length, expected))


# Conversions without numpy: plain sequences of numbers.

def _real_list(name, values):
    if isinstance(values, (str, bytes)):
        _refuse_non_real(name, "U", "a string")
    try:
        items = list(values)
    except TypeError:
        raise TypeError("%s must be a sequence of numbers, not %s" % (name, _describe(values)))
    for item in items:
        if isinstance(item, bool) or not isinstance(item, numbers.Real):
            kind = "c" if isinstance(item, numbers.Complex) and not isinstance(item, bool) else "O"
            _refuse_non_real(name, kind, _describe(item))
    return [float(item) for item in items]


def _ctypes_doubles(values):
    return (ctypes.c_double * len(values))(*values)
