# Every month of the years 1600 to 2400 from python's calendar and datetime:
# "year month weekday days blanks rows day weekday_of_day". weekday is that of
# the 1st, 0 = Sunday; days the month's length; blanks the cells before the
# 1st in a grid whose weeks begin on Sunday; rows the grid's rows; the last
# two fields a random day of the month and its weekday.
import calendar
import datetime
import random

rnd = random.Random(1970)
for year in range(1600, 2401):
    for month in range(1, 13):
        first = (datetime.date(year, month, 1).weekday() + 1) % 7
        days = calendar.monthrange(year, month)[1]
        weeks = calendar.Calendar(firstweekday=6).monthdayscalendar(year, month)
        blanks = weeks[0].count(0)
        day = rnd.randrange(1, days + 1)
        print(year, month, first, days, blanks, len(weeks), day, (datetime.date(year, month, day).weekday() + 1) % 7)
