#!/usr/bin/python3
"""Writes the ocean files the reader's tests open, into the directory given.

They are small files in the style of ocean models' products, written with
xarray: float32 coordinates, land as _FillValue, times in "hours since
2020-01-01 00:00:00", a vertical dimension of one level (three for the choice
of the level nearest the surface), grids of other sizes than the text grid's
62 x 46; and one file for each way a file can be refused.

    make_ocean_fixtures.py DIR
"""
import math
import os
import sys

import numpy as np
import pandas as pd
import xarray as xr

FILL = np.float32(1e20)
NO_FILL = {"_FillValue": None}


def x_coord(values, units="m"):
    return ("x", np.asarray(values, dtype="f4"),
            {"standard_name": "projection_x_coordinate", "units": units, "axis": "X"})


def y_coord(values, units="m"):
    return ("y", np.asarray(values, dtype="f4"),
            {"standard_name": "projection_y_coordinate", "units": units, "axis": "Y"})


def lon_coord(values):
    return ("lon", np.asarray(values, dtype="f4"), {"standard_name": "longitude", "units": "degrees_east"})


def lat_coord(values):
    return ("lat", np.asarray(values, dtype="f4"), {"standard_name": "latitude", "units": "degrees_north"})


def hours(n, calendar="standard", units="hours since 2020-01-01 00:00:00", values=None):
    attrs = {"standard_name": "time", "units": units, "axis": "T"}
    if calendar is not None:
        attrs["calendar"] = calendar
    return ("time", np.asarray(np.arange(n) if values is None else values, dtype="f8"), attrs)


def velocity(dims, values, name, units="m s-1"):
    return (dims, np.asarray(values, dtype="f4"), {"standard_name": name, "units": units})


def write(out, name, ds, fmt="NETCDF4"):
    encoding = {}
    for var in ds.variables:
        if ds[var].dtype.kind == "f":
            has_nan = bool(np.isnan(ds[var].values).any())
            encoding[var] = {"_FillValue": FILL if has_nan else None}
    ds.to_netcdf(os.path.join(out, name), format=fmt, encoding=encoding)


def small_xy(nx=8, ny=9, nt=3, calendar="standard", times=None, u_units="m s-1", with_depth=True,
             with_current=True, fill_at=None):
    """A small x/y file: 8 x 9 cells 1000 m by 500 m, hourly, one surface level."""
    i = np.arange(nx)
    j = np.arange(ny)
    t = np.arange(nt)
    u = (t[:, None, None] + i[None, None, :] / 16.0 + j[None, :, None] / 64.0)[:, None, :, :]
    v = -u
    if fill_at is not None:
        k, jj, ii = fill_at
        u = u.copy()
        u[k, 0, jj, ii] = np.nan
    coords = {"x": x_coord(500.0 + 1000.0 * i), "y": y_coord(250.0 + 500.0 * j),
              "time": hours(nt, calendar, values=times),
              "depth": ("depth", np.array([0.5], dtype="f4"),
                        {"standard_name": "depth", "units": "m", "positive": "down", "axis": "Z"})}
    data = {}
    if with_current:
        data["u"] = velocity(("time", "depth", "y", "x"), u, "sea_water_x_velocity", u_units)
        data["v"] = velocity(("time", "depth", "y", "x"), v, "sea_water_y_velocity")
    if with_depth:
        data["depth_b"] = (("y", "x"), (20.0 + i[None, :] + 0 * j[:, None]).astype("f4"),
                           {"standard_name": "sea_floor_depth_below_sea_surface", "units": "m"})
    return xr.Dataset(data, coords=coords, attrs={"Conventions": "CF-1.8"})


def main_xy(out):
    # 37 x 23 cells of 1000 m by 500 m, six hourly frames, land a corner of fills.
    nx, ny, nt = 37, 23, 6
    i = np.arange(nx)
    j = np.arange(ny)
    t = np.arange(nt)
    u = (t[:, None, None] + i[None, None, :] / 16.0 + j[None, :, None] / 64.0)
    v = -(t[:, None, None] + i[None, None, :] / 32.0 + j[None, :, None] / 16.0)
    land = (i[None, :] < 4) & (j[:, None] >= 18)
    u[:, land] = np.nan
    v[:, land] = np.nan
    depth = (10.0 + i[None, :] + 0.5 * j[:, None])
    depth[land] = np.nan
    lon = 4.0 + 0.01 * i[None, :] + 0.001 * j[:, None]
    lat = 52.0 + 0.005 * j[:, None] + 0 * i[None, :]
    ds = xr.Dataset(
        {
            "u": velocity(("time", "depth", "y", "x"), u[:, None], "sea_water_x_velocity"),
            "v": velocity(("time", "depth", "y", "x"), v[:, None], "sea_water_y_velocity"),
            "depth_b": (("y", "x"), depth.astype("f4"),
                        {"standard_name": "sea_floor_depth_below_sea_surface", "units": "m", "positive": "down"}),
        },
        coords={
            "time": pd.date_range("2020-01-01", periods=nt, freq="H"),
            "depth": ("depth", np.array([0.494025], dtype="f4"),
                      {"standard_name": "depth", "units": "m", "positive": "down", "axis": "Z"}),
            "x": x_coord(500.0 + 1000.0 * i),
            "y": y_coord(250.0 + 500.0 * j),
            "lon": (("y", "x"), lon, {"standard_name": "longitude", "units": "degrees_east"}),
            "lat": (("y", "x"), lat, {"standard_name": "latitude", "units": "degrees_north"}),
        },
        attrs={"Conventions": "CF-1.8", "coastdrift_open_sides": " south "},
    )
    ds["time"].encoding = {"units": "hours since 2020-01-01 00:00:00"}
    write(out, "xy.nc", ds)


def lonlat_flipped(out):
    # Longitude increasing, latitude decreasing (north first), the current in
    # cm s-1 and the depth in km below the geoid; no calendar attribute.
    nx, ny, nt = 21, 13, 4
    ii = np.arange(nx)
    jj = np.arange(ny)
    t = np.arange(nt)
    u = 25.0 * (ii[None, None, :] + 1) + 1000.0 * t[:, None, None] + 0 * jj[None, :, None]
    v = -50.0 * (jj[None, :, None] + 1) + 0 * ii[None, None, :] - 1000.0 * t[:, None, None]
    depth = 0.015625 * (ii[None, :] + 1) + 0.5 * (jj[:, None] == 0)
    ds = xr.Dataset(
        {
            "uo": velocity(("time", "lat", "lon"), u, "eastward_sea_water_velocity", "cm s-1"),
            "vo": velocity(("time", "lat", "lon"), v, "northward_sea_water_velocity", "cm/s"),
            "deptho": (("lat", "lon"), depth.astype("f4"), {"standard_name": "sea_floor_depth_below_geoid", "units": "km"}),
        },
        coords={"time": hours(nt, calendar=None, units="hours since 2020-01-01"),
                "lon": lon_coord(3.0 + 0.0625 * ii), "lat": lat_coord(54.0 - 0.03125 * jj)},
    )
    write(out, "lonlat_flipped.nc", ds)
    return ds


def levels(out):
    # One current per level (its value the level's number, 1 to 3), steady.
    nx, ny = 5, 4
    cases = {
        "level_down.nc": ("depth", [5.0, 0.5, 12.0], {"standard_name": "depth", "units": "m", "positive": "down"}),
        "level_up.nc": ("z", [-12.0, -5.0, -0.25], {"units": "m", "positive": "up", "axis": "Z"}),
        "level_unsaid.nc": ("z", [-3.0, -0.75, -8.0], {"units": "m", "axis": "Z"}),
        "level_sigma.nc": ("s_rho", [-0.875, -0.125, -0.5],
                           {"standard_name": "ocean_s_coordinate_g2", "positive": "up"}),
        "level_cm.nc": ("deptht", [300.0, 50.0, 1000.0], {"units": "cm", "positive": "down"}),
    }
    for name, (dim, values, attrs) in cases.items():
        u = np.broadcast_to(np.arange(1.0, 4.0)[:, None, None], (3, ny, nx))
        ds = xr.Dataset(
            {"u": velocity((dim, "y", "x"), u, "sea_water_x_velocity"),
             "v": velocity((dim, "y", "x"), -u, "sea_water_y_velocity"),
             "h": (("y", "x"), np.full((ny, nx), 30.0, dtype="f4"),
                   {"standard_name": "sea_floor_depth_below_sea_surface", "units": "m"})},
            coords={dim: (dim, np.array(values, dtype="f4"), attrs),
                    "x": x_coord(1000.0 * np.arange(nx)), "y": y_coord(1000.0 * np.arange(ny))})
        write(out, name, ds)


def steady_classic(out):
    # No time dimension, x in km stored east to west, y in km, a netCDF-3 file.
    nx, ny = 6, 5
    u = np.arange(nx * ny, dtype="f4").reshape(ny, nx) / 8.0
    ds = xr.Dataset(
        {"u": velocity(("y", "x"), u, "sea_water_x_velocity"),
         "v": velocity(("y", "x"), -u, "sea_water_y_velocity"),
         "h": (("y", "x"), np.full((ny, nx), 12.0, dtype="f4"),
               {"standard_name": "sea_floor_depth_below_sea_surface", "units": "m"})},
        coords={"x": x_coord(5.5 - np.arange(nx), "km"), "y": y_coord(0.25 + 0.5 * np.arange(ny), "km")})
    write(out, "steady_classic.nc", ds, fmt="NETCDF3_CLASSIC")


def named(out):
    # No standard names on the fields: --ocean-variables names them.
    ds = small_xy()
    ds = ds.rename({"u": "uu", "v": "vv", "depth_b": "hh"})
    for var in ("uu", "vv", "hh"):
        del ds[var].attrs["standard_name"]
    write(out, "named.nc", ds)


def bathymetry(out):
    # The current on a longitude/latitude grid without a depth, and its depth
    # in files of their own: the same grid stored north first in double
    # precision, and a grid of another size.
    nx, ny = 7, 6
    lon = 3.0 + 0.0625 * np.arange(nx)
    lat = 54.0 + 0.03125 * np.arange(ny)
    u = np.full((2, ny, nx), 0.25)
    ds = xr.Dataset({"uo": velocity(("time", "lat", "lon"), u, "eastward_sea_water_velocity"),
                     "vo": velocity(("time", "lat", "lon"), u, "northward_sea_water_velocity")},
                    coords={"time": hours(2), "lon": lon_coord(lon), "lat": lat_coord(lat)})
    write(out, "bathymetry_ocean.nc", ds)
    depth = 100.0 + np.arange(ny)[:, None] * 10.0 + np.arange(nx)[None, :]
    flipped = xr.Dataset(
        {"elevation": (("lat", "lon"), -depth[::-1], {"standard_name": "sea_floor_depth_below_geoid", "units": "m",
                                                     "positive": "up"})},
        coords={"lon": ("lon", lon, {"standard_name": "longitude", "units": "degrees_east"}),
                "lat": ("lat", lat[::-1], {"standard_name": "latitude", "units": "degrees_north"})})
    write(out, "bathymetry.nc", flipped)
    other = xr.Dataset(
        {"h": (("lat", "lon"), np.full((ny + 1, nx), 50.0), {"standard_name": "sea_floor_depth_below_sea_surface",
                                                             "units": "m"})},
        coords={"lon": lon_coord(lon), "lat": lat_coord(54.0 + 0.03125 * np.arange(ny + 1))})
    write(out, "bathymetry_other_grid.nc", other)
    shifted = xr.Dataset(
        {"h": (("lat", "lon"), np.full((ny, nx), 50.0), {"standard_name": "sea_floor_depth_below_sea_surface",
                                                         "units": "m"})},
        coords={"lon": lon_coord(lon + 0.0625), "lat": lat_coord(lat)})
    write(out, "bathymetry_shifted.nc", shifted)


def winds(out, ocean):
    # The ocean file's own wind at 10 m (a height dimension of one level).
    ds = small_xy(nx=6, ny=5)
    i = np.arange(6)
    j = np.arange(5)
    t = np.arange(3)
    wu = (2.0 * t[:, None, None] + i[None, None, :] / 4.0 + 0 * j[None, :, None])[:, None]
    wv = (-1.0 * t[:, None, None] + j[None, :, None] / 8.0 + 0 * i[None, None, :])[:, None]
    ds.coords["height"] = ("height", np.array([10.0], dtype="f4"),
                           {"standard_name": "height", "units": "m", "positive": "up", "axis": "Z"})
    ds["uas"] = velocity(("time", "height", "y", "x"), wu, "eastward_wind")
    ds["vas"] = velocity(("time", "height", "y", "x"), wv, "northward_wind")
    write(out, "wind_in_ocean.nc", ds)
    ds2 = ds.assign_coords(height=("height", np.array([2.0], dtype="f4"),
                                   {"standard_name": "height", "units": "m", "positive": "up", "axis": "Z"}))
    write(out, "wind_at_2m.nc", ds2)

    # A wind file of its own over the longitude/latitude ocean: 0.25 degrees,
    # north first, three-hourly, linear in longitude and latitude.
    wlon = 2.5 + 0.25 * np.arange(11)
    wlat = 55.0 - 0.25 * np.arange(9)
    wt = np.array([0.0, 3.0, 6.0])
    u10 = 1.0 + 2.0 * wlon[None, None, :] + 0.5 * wlat[None, :, None] + wt[:, None, None]
    v10 = -3.0 + 0.25 * wlon[None, None, :] - 1.0 * wlat[None, :, None] - wt[:, None, None]
    wind = xr.Dataset({"u10": velocity(("time", "latitude", "longitude"), u10, "eastward_wind"),
                       "v10": velocity(("time", "latitude", "longitude"), v10, "northward_wind")},
                      coords={"time": hours(3, "gregorian", values=wt),
                              "longitude": ("longitude", wlon.astype("f4"), {"units": "degrees_east"}),
                              "latitude": ("latitude", wlat.astype("f4"), {"units": "degrees_north"})})
    write(out, "wind.nc", wind)
    # One that stops short of the ocean's western edge (3 degrees east).
    write(out, "wind_short.nc", wind.isel(longitude=slice(3, None)))
    # A sea across the Greenwich meridian, 1 W to 0.5 E, and a wind all round
    # the earth counted 0 to 357.5 E: the sea's western cells lie between the
    # wind's last column and its first. Its northward wind is 4 at 357.5 E, 8
    # at 0 and 0 elsewhere.
    glon = -1.0 + 0.25 * np.arange(7)
    glat = 50.0 + 0.125 * np.arange(5)
    cu = np.full((5, 7), 0.125)
    write(out, "greenwich.nc", xr.Dataset(
        {"uo": velocity(("lat", "lon"), cu, "eastward_sea_water_velocity"),
         "vo": velocity(("lat", "lon"), cu, "northward_sea_water_velocity"),
         "h": (("lat", "lon"), np.full((5, 7), 20.0, dtype="f4"),
               {"standard_name": "sea_floor_depth_below_sea_surface", "units": "m"})},
        coords={"lon": lon_coord(glon), "lat": lat_coord(glat)}))
    wlon = 2.5 * np.arange(144)
    wlat = 45.0 + 2.5 * np.arange(5)
    gu = np.broadcast_to(1.0 + 0.5 * wlat[:, None], (5, 144))
    gv = np.zeros((5, 144))
    gv[:, 143] = 4.0
    gv[:, 0] = 8.0
    write(out, "wind_global.nc", xr.Dataset(
        {"u10": velocity(("lat", "lon"), gu, "eastward_wind"), "v10": velocity(("lat", "lon"), gv, "northward_wind")},
        coords={"lon": lon_coord(wlon), "lat": lat_coord(wlat)}))
    # One on a grid in metres, which a longitude/latitude ocean cannot place.
    metres = xr.Dataset({"u10": velocity(("y", "x"), np.ones((3, 4)), "x_wind"),
                         "v10": velocity(("y", "x"), np.ones((3, 4)), "y_wind")},
                        coords={"x": x_coord(1000.0 * np.arange(4)), "y": y_coord(1000.0 * np.arange(3))})
    write(out, "wind_metres.nc", metres)


def packed(out):
    # int16 current packed with scale_factor and add_offset, land -32767.
    ds = small_xy(nx=6, ny=5, nt=2)
    stored = (np.arange(2 * 5 * 6).reshape(2, 1, 5, 6) * 7 - 300).astype("i2")
    stored[:, 0, 4, 0] = -32767
    for name, standard_name in (("u", "sea_water_x_velocity"), ("v", "sea_water_y_velocity")):
        ds[name] = (("time", "depth", "y", "x"), stored,
                    {"standard_name": standard_name, "units": "m s-1", "scale_factor": 0.001, "add_offset": 0.5,
                     "_FillValue": np.int16(-32767)})
    write(out, "packed.nc", ds)


def uneven(out):
    # x of 37 cells, 1000 m apart; one value off by exactly the tolerance
    # (4 single-precision steps of the largest, 36500 m: 4 * 2^-8 m) and one by
    # a step more.
    ds = small_xy(nx=37, ny=3)
    step = 2.0 ** -8
    for name, off in (("uneven_inside.nc", 4 * step), ("uneven_outside.nc", 5 * step)):
        x = (500.0 + 1000.0 * np.arange(37)).astype("f4")
        x[17] = np.float32(x[17] + off)
        assert float(x[17]) == 17500.0 + off
        write(out, name, ds.assign_coords(x=("x", x, ds["x"].attrs)))


def curvilinear(out):
    ds = small_xy(nx=6, ny=5)
    ds = ds.drop_vars(["x", "y"])
    jj, ii = np.meshgrid(np.arange(5), np.arange(6), indexing="ij")
    ds.coords["nav_lon"] = (("y", "x"), 3.0 + 0.1 * ii + 0.02 * jj, {"standard_name": "longitude", "units": "degrees_east"})
    ds.coords["nav_lat"] = (("y", "x"), 54.0 + 0.05 * jj - 0.01 * ii, {"standard_name": "latitude", "units": "degrees_north"})
    write(out, "curvilinear.nc", ds)


def widths(out):
    # Latitude rows 0.0625 degrees apart from 50 N: the last count of rows whose
    # widest / narrowest cell is at most 2% wider, and one row more.
    def variation(n):
        lat = (50.0 + 0.0625 * np.arange(n)).astype("f4").astype("f8")
        w = np.cos(np.radians(lat))
        return w.max() / w.min() - 1.0

    n = 2
    while variation(n + 1) <= 0.02:
        n += 1
    assert variation(n) <= 0.02 < variation(n + 1)
    for name, rows in (("width_under.nc", n), ("width_over.nc", n + 1)):
        u = np.full((1, rows, 4), 0.5)
        ds = xr.Dataset({"uo": velocity(("time", "lat", "lon"), u, "eastward_sea_water_velocity"),
                         "vo": velocity(("time", "lat", "lon"), u, "northward_sea_water_velocity"),
                         "h": (("lat", "lon"), np.full((rows, 4), 40.0, dtype="f4"),
                               {"standard_name": "sea_floor_depth_below_sea_surface", "units": "m"})},
                        coords={"time": hours(1), "lon": lon_coord(10.0 + 0.125 * np.arange(4)),
                                "lat": lat_coord(50.0 + 0.0625 * np.arange(rows))})
        write(out, name, ds)


def refusals(out):
    write(out, "no_current.nc", small_xy(with_current=False))
    write(out, "no_depth.nc", small_xy(with_depth=False))
    write(out, "bad_units.nc", small_xy(u_units="m s^{-1}"))
    write(out, "unconvertible_units.nc", small_xy(u_units="kg m-3"))
    write(out, "time_not_increasing.nc", small_xy(times=[0.0, 1.0, 1.0]))
    # 70,000,000 hours after 2020 is the year 10005.
    write(out, "time_far.nc", small_xy(times=[0.0, 1.0, 7.0e7]))
    for calendar in ("noleap", "360_day", "julian"):
        write(out, "calendar_%s.nc" % calendar, small_xy(calendar=calendar))
    write(out, "fill_frame2.nc", small_xy(fill_at=(2, 6, 4)))
    transposed = small_xy().transpose("time", "depth", "x", "y")
    write(out, "transposed.nc", transposed)
    ds = small_xy()
    ds["time"].attrs["units"] = "metres"
    write(out, "time_not_a_time.nc", ds)
    ds = small_xy()
    ds["u2"] = ds["u"].copy()
    write(out, "two_currents.nc", ds)
    with open(os.path.join(out, "not_netcdf.nc"), "w") as f:
        f.write("u v depth\n1 2 3\n")


def early_dates(out):
    # A reference date before the Gregorian reform: the standard calendar
    # reads it as a Julian date, the proleptic Gregorian one as Gregorian.
    for calendar in ("standard", "proleptic_gregorian"):
        ds = small_xy(nt=2, calendar=calendar)
        ds["time"].attrs["units"] = "days since 1500-03-01"
        write(out, "early_%s.nc" % calendar, ds)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    complete = os.path.join(out, "complete")
    if os.path.exists(complete):
        os.remove(complete)
    main_xy(out)
    ocean = lonlat_flipped(out)
    levels(out)
    steady_classic(out)
    named(out)
    bathymetry(out)
    winds(out, ocean)
    packed(out)
    uneven(out)
    curvilinear(out)
    widths(out)
    refusals(out)
    early_dates(out)
    # The tests look for this last: every file above is complete.
    with open(complete, "w") as f:
        f.write("made by make_ocean_fixtures.py\n")


if __name__ == "__main__":
    main()
