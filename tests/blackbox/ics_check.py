"""Parses an iCalendar feed from standard input with python3-icalendar and prints what a
calendar would see as JSON: the calendar's properties and, per event, its fields and the first
occurrences of its repeat rule as python-dateutil's rrule computes them."""
import itertools
import json
import sys

from dateutil.rrule import rrulestr
from icalendar import Calendar

OCCURRENCES = 5


def text(value):
    return None if value is None else str(value)


def categories(event):
    found = event.get('categories')
    if found is None:
        return []
    lists = found if isinstance(found, list) else [found]
    return [str(c) for item in lists for c in item.cats]


def event_of(component):
    start = component.decoded('dtstart')
    rule = component.get('rrule')
    occurrences = None
    if rule is not None:
        rule_text = rule.to_ical().decode()
        dates = itertools.islice(rrulestr(rule_text, dtstart=start), OCCURRENCES)
        occurrences = [d.strftime('%Y-%m-%d') for d in dates]
    priority = component.get('priority')
    return {
        'uid': text(component.get('uid')),
        'summary': text(component.get('summary')),
        'dtstart': start.isoformat(),
        'dtstartIsDate': not hasattr(start, 'hour'),
        'dtend': component.decoded('dtend').isoformat(),
        'dtstamp': component.decoded('dtstamp').isoformat(),
        'categories': categories(component),
        'priority': None if priority is None else int(priority),
        'rrule': occurrences,
    }


def main():
    data = sys.stdin.buffer.read()
    calendar = Calendar.from_ical(data)
    out = {
        'name': calendar.name,
        'version': text(calendar.get('version')),
        'prodid': text(calendar.get('prodid')),
        'calname': text(calendar.get('x-wr-calname')),
        'components': [c.name for c in calendar.subcomponents],
        'events': [event_of(c) for c in calendar.walk('VEVENT')],
    }
    json.dump(out, sys.stdout, ensure_ascii=False)


main()
