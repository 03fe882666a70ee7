"""cellkit: runs, material maps, plots and parameter sweeps for shearcell, compcell and satcell.

In Python (a notebook):

    import cellkit
    df = cellkit.run("examples/compression/deck", dir="runs/compression")   # or read_run(dir)
    maps = cellkit.read_maps("runs/compression")          # 2-D arrays (ny, nx), bottom row first
    ds = cellkit.read_sweep("runs/my-sweep")              # dimensions: varied values, frequency
    cellkit.to_netcdf(df, "compression.nc")

The heavy libraries (pandas, xarray, matplotlib, Dask) are imported when a
function needs them, so that the command line starts quickly.
"""

__version__ = "0.2.0"

__all__ = ["read_run", "read_maps", "read_sweep", "to_netcdf", "run", "RunFailed"]


def __getattr__(name):
    if name in ("read_run", "read_maps", "read_sweep", "to_netcdf"):
        from . import frames
        return getattr(frames, name)
    if name in ("run", "RunFailed"):
        from . import runner
        return getattr(runner, name)
    raise AttributeError(f"module 'cellkit' has no attribute {name!r}")
