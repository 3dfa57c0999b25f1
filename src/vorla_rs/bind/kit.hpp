// The binding kit in one include. See each header for its part:
//   ref.hpp      Ref (owning reference), Forever, NoDestroy, to_py
//   error.hpp    TypeError/ValueError/... , PythonError, guard, the panic exception
//   gil.hpp      ReleaseGil, AcquireGil
//   convert.hpp  From<T> converters and their fixed texts
//   args.hpp     Args: the fastcall binder, Signature from the text signature
//   class.hpp    ClassDef tables, Class<T>, Self<T>, methods, properties, slots
//   module.hpp   Module::add keeping __all__ in order
#pragma once

#include "vorla_rs/bind/args.hpp"
#include "vorla_rs/bind/class.hpp"
#include "vorla_rs/bind/convert.hpp"
#include "vorla_rs/bind/error.hpp"
#include "vorla_rs/bind/gil.hpp"
#include "vorla_rs/bind/module.hpp"
#include "vorla_rs/bind/ref.hpp"
