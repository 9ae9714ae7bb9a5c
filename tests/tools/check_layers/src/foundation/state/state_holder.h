/*
 * An empty base class that marks its subclasses as state holders.
 */
#pragma once

class StateHolderBase {};
