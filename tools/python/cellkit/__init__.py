"""cellkit: runs, decks, material maps, plots, sweeps and studies for the four programs
(shearcell, compcell, satcell, anisocell).

In Python (a notebook), with Debian's /usr/bin/python3 and this checkout's
tools/python on sys.path:

    import cellkit
    df = cellkit.run("examples/compression/deck", dir="runs/compression")   # or read_run(dir)
    ds = cellkit.read_maps("runs/compression")        # material, parameters, pressure over (frequency, y, x)
    sw = cellkit.sweep("compcell", "examples/compression/deck", "runs/cappa",
                       vary={"cappa(1)": [1e-14, 1e-13]})
    cellkit.to_netcdf(df, "compression.nc")

The heavy libraries (pandas, xarray, matplotlib, Dask) are imported when a
function needs them, so that the command line starts quickly.
"""

__version__ = "0.3.0"

# name -> the module that defines it; imported on first use
_HOME = {
    "read_run": "frames", "read_angles": "frames", "read_maps": "frames", "read_map_files": "frames",
    "read_sweep": "frames", "to_netcdf": "frames", "safe_name": "frames",
    "run": "runner", "RunFailed": "runner",
    "sweep": "studies", "realizations": "studies", "refine": "studies", "rev": "studies", "layout": "studies",
    "peak": "peak_search", "viscoelastic": "viscoelastic_fit",
    "plot_run": "plot", "plot_runs": "plot",
    "DeckError": "deck", "read_deck": "deck", "parse_deck": "deck",
    "PROGRAM_TABLE": "program_table", "PROGRAMS": "program_table", "program": "program_table",
}

__all__ = sorted(_HOME)


def __getattr__(name):
    if name in _HOME:
        import importlib
        value = getattr(importlib.import_module(f".{_HOME[name]}", __name__), name)
        globals()[name] = value
        return value
    raise AttributeError(f"module 'cellkit' has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(__all__))
